// The once-a-minute statistics report of the dispatch loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ReportFigures {
  uint32_t queued = 0;  // records left after the last removal
  uint32_t events = 0;
  uint32_t idleSeconds = 0;
  uint32_t throttledVideo = 0;
  uint32_t throttledAudio = 0;
  uint64_t logTimeUs = 0;
  uint32_t ipcRequests = 0;
  uint32_t ipcResults = 0;
  uint32_t ipcResultBytes = 0;
  uint32_t searchRequests = 0;
  uint32_t searchCancels = 0;
  uint32_t searchReplies = 0;
  uint32_t searchReplyBytes = 0;
  uint32_t memoryInUse = 0;
  uint32_t memoryAtLastReport = 0;
  uint32_t liveBuffers = 0;
  uint32_t liveBytes = 0;
};

// Up to five (holder, count) pairs, largest count first; equal counts keep
// ascending holder order.
std::vector<std::pair<unsigned, uint32_t>> topHolders(const uint32_t (&counts)[256]);

// "Core, CameraPI 12, ..." with the holder names given by `nameOf`.
std::string topHoldersText(const std::vector<std::pair<unsigned, uint32_t>>& holders,
                           const std::function<std::string(unsigned)>& nameOf);

// The three report lines, joined by line feeds.
std::string formatStatisticsReport(const ReportFigures& figures, const std::string& topText);

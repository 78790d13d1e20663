// Process-wide counters printed and reset once a minute by the dispatch
// loop's report. Their owners bump them from any thread with relaxed
// atomics: they are statistics, and an increment racing with the reset may
// be lost.
#pragma once

#include <atomic>
#include <cstdint>

struct CoreStatistics {
  std::atomic<uint32_t> throttledVideo{0};
  std::atomic<uint32_t> throttledAudio{0};
  std::atomic<uint32_t> ipcRequests{0};
  std::atomic<uint32_t> ipcResults{0};
  std::atomic<uint32_t> ipcResultBytes{0};
  std::atomic<uint32_t> searchRequests{0};
  std::atomic<uint32_t> searchCancels{0};
  std::atomic<uint32_t> searchReplies{0};
  std::atomic<uint32_t> searchReplyBytes{0};
  // Resident bytes as last measured by the memory check.
  std::atomic<uint32_t> memoryInUse{0};

  static void bump(std::atomic<uint32_t>& counter, uint32_t by = 1) {
    counter.fetch_add(by, std::memory_order_relaxed);
  }
};

CoreStatistics& coreStatistics();

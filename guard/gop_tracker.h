// Keeps every live video stream aligned on key frames and bounds its group
// of pictures, so that decoders downstream never see a broken GOP.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

// Drop codes handed back to the poster of a media event (0 = pass).
enum DropCode : int32_t {
  kPass = 0,
  kDropAwaitingKeyFrame = 3,
  kDropGopTooLong = 4,
  kDropThrottled = 5,
};

// Per-stream frame counts keyed by the whole source word: 0 = waiting for a
// key frame, n = frames passed since the last key frame. Entries are never
// removed. Thread-safe; the mutex is held only for one lookup.
class GopTracker {
 public:
  // A live frame of `source` while the core is throttled: the stream must
  // restart on a key frame.
  void restartStream(uint32_t source);
  // A live video frame that is not throttled.
  DropCode admitVideoFrame(uint32_t source, bool keyFrame, uint16_t maxGopLen);

 private:
  std::mutex mutex_;
  std::unordered_map<uint32_t, uint16_t> frames_;
};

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
// key frame, n = frames passed since the last key frame. Thread-safe; the
// mutex is held for one lookup, and once per sweep period for a sweep.
//
// Source words come from plug-ins, so the table is bounded: a stream that
// sent nothing for kIdleSeconds is forgotten (when it comes back it waits
// for a key frame, as a new stream does, which is what its decoder needs
// after such a gap), and at most kMaxStreams are tracked. A frame of a
// stream beyond that cap passes unchecked: losing alignment on a runaway
// source costs less than losing a camera's recording.
class GopTracker {
 public:
  static constexpr uint32_t kIdleSeconds = 60;
  // A large recorder runs a few hundred streams, each camera at most a
  // main and a sub stream.
  static constexpr size_t kMaxStreams = 4096;

  // Whole seconds of a monotonic clock.
  using Clock = uint32_t (*)();
  static uint32_t steadySeconds();

  explicit GopTracker(Clock clock = &steadySeconds) : clock_(clock) {}

  // A live frame of `source` while the core is throttled: the stream must
  // restart on a key frame.
  void restartStream(uint32_t source);
  // A live video frame that is not throttled.
  DropCode admitVideoFrame(uint32_t source, bool keyFrame, uint16_t maxGopLen);

  size_t trackedStreams();

 private:
  struct Stream {
    uint16_t frames = 0;
    uint32_t lastSecond = 0;
  };
  // The stream's entry, or null past the cap; caller holds mutex_.
  Stream* streamLocked(uint32_t source);
  void forgetIdleStreamsLocked(uint32_t now);

  const Clock clock_;
  std::mutex mutex_;
  std::unordered_map<uint32_t, Stream> streams_;
  uint32_t nextSweep_ = 0;
};

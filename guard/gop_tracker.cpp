/*
 * Keeps a frame count for each source under one mutex. Every call goes through streamLocked, which
 * finds or creates the entry and sweeps idle entries once per kIdleSeconds; restartStream then
 * zeroes the count, and admitVideoFrame applies the key-frame and GOP-length rules.
 */
#include "gop_tracker.h"

#include <chrono>

uint32_t GopTracker::steadySeconds() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<seconds>(steady_clock::now().time_since_epoch()).count());
}

void GopTracker::forgetIdleStreamsLocked(uint32_t now) {
  // The unsigned difference keeps the idle test right across a wrap of the seconds counter.
  std::erase_if(streams_, [now](const auto& entry) { return now - entry.second.lastSecond >= kIdleSeconds; });
  nextSweep_ = now + kIdleSeconds;
}

GopTracker::Stream* GopTracker::streamLocked(uint32_t source) {
  const uint32_t now = clock_();
  if (static_cast<int32_t>(now - nextSweep_) >= 0) forgetIdleStreamsLocked(now);
  auto it = streams_.find(source);
  if (it == streams_.end()) {
    // The sweep runs on its period only, so a runaway source costs one
    // lookup per frame, not a scan of the table.
    if (streams_.size() >= kMaxStreams) return nullptr;
    it = streams_.emplace(source, Stream{}).first;
  }
  it->second.lastSecond = now;
  return &it->second;
}

void GopTracker::restartStream(uint32_t source) {
  std::lock_guard lock(mutex_);
  if (Stream* stream = streamLocked(source)) stream->frames = 0;
}

DropCode GopTracker::admitVideoFrame(uint32_t source, bool keyFrame, uint16_t maxGopLen) {
  std::lock_guard lock(mutex_);
  Stream* stream = streamLocked(source);
  if (stream == nullptr) return kPass;
  uint16_t& count = stream->frames;
  if (keyFrame) {
    count = 1;
    return kPass;
  }
  if (count == 0) return kDropAwaitingKeyFrame;
  // With maxGopLen 3, a key frame sets 1 and the next two frames reach 2 and 3 and pass. The third
  // reaches 4 and is dropped, and later frames stay at 4 and are dropped until a key frame.
  if (count <= maxGopLen) ++count;
  return count > maxGopLen ? kDropGopTooLong : kPass;
}

size_t GopTracker::trackedStreams() {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

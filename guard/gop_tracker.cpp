#include "gop_tracker.h"

void GopTracker::restartStream(uint32_t source) {
  std::lock_guard lock(mutex_);
  frames_[source] = 0;
}

DropCode GopTracker::admitVideoFrame(uint32_t source, bool keyFrame, uint16_t maxGopLen) {
  std::lock_guard lock(mutex_);
  uint16_t& count = frames_[source];
  if (keyFrame) {
    count = 1;
    return kPass;
  }
  if (count == 0) return kDropAwaitingKeyFrame;
  if (count <= maxGopLen) ++count;
  return count > maxGopLen ? kDropGopTooLong : kPass;
}

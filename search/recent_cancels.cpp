#include "recent_cancels.h"

#include <algorithm>

void RecentCancels::add(uint32_t id) {
  if (id == 0 || !members_.insert(id).second) return;
  if (ring_[next_] != 0) members_.erase(ring_[next_]);
  ring_[next_] = id;
  next_ = (next_ + 1) % kCapacity;
}

// A linear scan, but only when the id is kept: removals come with new
// search requests, a handful a second.
void RecentCancels::remove(uint32_t id) {
  if (members_.erase(id) == 0) return;
  std::replace(ring_.begin(), ring_.end(), id, uint32_t{0});
}

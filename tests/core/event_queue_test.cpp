// The dispatch queue's ring: a burst grows it, and a drained ring that
// carried little is given back.

#include <gtest/gtest.h>

#include "event_queue.h"

namespace {

ev::core::EventParms record(uint32_t n) {
  ev::core::EventParms e{};
  e.requestId = n;
  return e;
}

TEST(EventQueue, ARingGrownForABurstIsReleasedOnceBatchesAreSmallAgain) {
  EventQueue ring;
  uint32_t burst = 0;
  while (ring.capacity() < 4 * EventQueue::kInitialCapacity) ring.push_back(record(burst++));
  const std::size_t grown = ring.capacity();
  const std::size_t burstBytes = ring.usedBytes();
  for (uint32_t n = 0; n < burst; ++n) ring.pop_front();
  ring.releaseIfOversized(burstBytes);  // it carried the burst: kept
  EXPECT_EQ(ring.capacity(), grown);

  for (uint32_t n = 0; n < 10; ++n) ring.push_back(record(n));
  const std::size_t smallBytes = ring.usedBytes();
  for (uint32_t n = 0; n < 10; ++n) {
    EXPECT_EQ(ring.front().requestId, n);
    ring.pop_front();
  }
  // Freed only after a run of drains that used little of it; a drain
  // that used it well starts the run again.
  for (uint32_t n = 1; n < EventQueue::kOversizedDrainsBeforeRelease; ++n) ring.releaseIfOversized(smallBytes);
  ring.releaseIfOversized(burstBytes);
  for (uint32_t n = 1; n < EventQueue::kOversizedDrainsBeforeRelease; ++n) ring.releaseIfOversized(smallBytes);
  EXPECT_EQ(ring.capacity(), grown);
  ring.releaseIfOversized(smallBytes);
  EXPECT_EQ(ring.capacity(), 0u);
  ring.push_back(record(7));  // starts a fresh ring
  EXPECT_EQ(ring.capacity(), EventQueue::kInitialCapacity);
  EXPECT_EQ(ring.front().requestId, 7u);

  // A fresh ring is never released: steady traffic allocates nothing.
  ring.pop_front();
  ring.releaseIfOversized(1);
  EXPECT_EQ(ring.capacity(), EventQueue::kInitialCapacity);
}

}  // namespace

// Key-frame alignment of live video streams and the memory limit rule.

#include <gtest/gtest.h>

#include "gop_tracker.h"
#include "memory_figures.h"

namespace {

TEST(MemoryLimit, EightyPercentFromHalfAGibibyteUp) {
  struct Case {
    uint64_t ram;
    uint64_t limit;
  };
  constexpr Case cases[] = {
      {1ull << 30, 858993440},
      {256ull << 20, 190ull << 20},
      {512ull << 20, 429496720},
      {(512ull << 20) - 1, 190ull << 20},
  };
  for (const Case& c : cases) EXPECT_EQ(memoryLimitFor(c.ram), c.limit) << c.ram;
  EXPECT_GT(getHeapAlloc(), 0u);
}

TEST(GopTracker, StreamsStartOnKeyFramesAndGroupsAreBounded) {
  GopTracker gops;
  constexpr uint16_t kMax = 4;
  const uint32_t a = 0x30001;
  const uint32_t b = 0x30002;
  EXPECT_EQ(gops.admitVideoFrame(a, false, kMax), kDropAwaitingKeyFrame);  // new stream
  EXPECT_EQ(gops.admitVideoFrame(a, true, kMax), kPass);
  for (int frame = 2; frame <= kMax; ++frame) EXPECT_EQ(gops.admitVideoFrame(a, false, kMax), kPass);
  EXPECT_EQ(gops.admitVideoFrame(a, false, kMax), kDropGopTooLong);  // frame kMax + 1
  EXPECT_EQ(gops.admitVideoFrame(a, false, kMax), kDropGopTooLong);
  EXPECT_EQ(gops.admitVideoFrame(a, true, kMax), kPass);  // the next group starts clean

  // A throttled frame makes its own stream wait for a key frame again;
  // other streams keep their counts.
  EXPECT_EQ(gops.admitVideoFrame(b, true, kMax), kPass);
  gops.restartStream(a);
  EXPECT_EQ(gops.admitVideoFrame(a, false, kMax), kDropAwaitingKeyFrame);
  EXPECT_EQ(gops.admitVideoFrame(b, false, kMax), kPass);
}

uint32_t fakeSeconds = 1000;
uint32_t fakeClock() { return fakeSeconds; }

TEST(GopTracker, IdleStreamsAreForgottenAndTheTableIsCapped) {
  GopTracker gops(&fakeClock);
  constexpr uint16_t kMax = 50;
  const uint32_t idle = 0x30001;
  const uint32_t busy = 0x30002;
  EXPECT_EQ(gops.admitVideoFrame(idle, true, kMax), kPass);
  EXPECT_EQ(gops.admitVideoFrame(busy, true, kMax), kPass);
  fakeSeconds += GopTracker::kIdleSeconds / 2;
  EXPECT_EQ(gops.admitVideoFrame(busy, false, kMax), kPass);
  fakeSeconds += GopTracker::kIdleSeconds / 2;
  // A minute of silence: the stream comes back as a new one would.
  EXPECT_EQ(gops.admitVideoFrame(idle, false, kMax), kDropAwaitingKeyFrame);
  EXPECT_EQ(gops.admitVideoFrame(busy, false, kMax), kPass);
  EXPECT_EQ(gops.trackedStreams(), 2u);

  // Past the cap a new stream passes unchecked; once the crowd has gone
  // idle it is tracked again.
  for (uint32_t source = 0x100000; gops.trackedStreams() < GopTracker::kMaxStreams; ++source)
    gops.admitVideoFrame(source, true, kMax);
  const uint32_t late = 0x30003;
  EXPECT_EQ(gops.admitVideoFrame(late, false, kMax), kPass);
  fakeSeconds += GopTracker::kIdleSeconds;
  EXPECT_EQ(gops.admitVideoFrame(late, false, kMax), kDropAwaitingKeyFrame);
  EXPECT_EQ(gops.trackedStreams(), 1u);
}

}  // namespace

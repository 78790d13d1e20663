// The payload pool: a block given back is the next one taken of its class,
// blocks move between threads through the shared lists within their cap,
// every class holds what was asked of it, and the shared lists can be
// given back to the system.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "payload_pool.h"

namespace {

TEST(PayloadPool, EverySizeGetsAWritableBlockAndAGivenBlockIsTakenNextOnItsThread) {
  // Around the class edges: small, the last small class, the first page
  // classes, a 64 KiB frame, a key frame, and past the largest class.
  const std::size_t sizes[] = {17, 48, 4096, 4097, 8193, 65536 + 16, 100 * 1024 + 16, (4u << 20) + 1};
  for (std::size_t bytes : sizes) {
    const payload_pool::Block block = payload_pool::take(bytes);
    ASSERT_NE(block.memory, nullptr) << bytes;
    std::memset(block.memory, 0x5a, bytes);  // the sanitizers check the whole block
    payload_pool::give(block.memory, block.blockClass, bytes);
    const payload_pool::Block again = payload_pool::take(bytes);
    if (bytes <= (4u << 20)) {
      EXPECT_EQ(again.memory, block.memory) << bytes;
    }
    payload_pool::give(again.memory, again.blockClass, bytes);
  }
  // Sizes of different classes never share blocks.
  const payload_pool::Block small = payload_pool::take(100);
  const payload_pool::Block large = payload_pool::take(20000);
  EXPECT_NE(small.blockClass, large.blockClass);
  payload_pool::give(small.memory, small.blockClass, 100);
  payload_pool::give(large.memory, large.blockClass, 20000);
}

TEST(PayloadPool, BlocksFreedOnOneThreadServeAnotherWithinTheSharedCap) {
  payload_pool::releaseShared();
  constexpr std::size_t kFrame = 15 * 1024;
  std::set<void*> freedElsewhere;
  // 20 MiB of frames, freed by a thread that then ends: its cache goes to
  // the shared lists, which keep no more than their cap.
  std::thread freer([&] {
    std::vector<payload_pool::Block> blocks;
    for (int i = 0; i < 1300; ++i) blocks.push_back(payload_pool::take(kFrame));
    for (const auto& block : blocks) {
      freedElsewhere.insert(block.memory);
      payload_pool::give(block.memory, block.blockClass, kFrame);
    }
  });
  freer.join();
  EXPECT_GT(payload_pool::sharedBytes(), 0u);
  EXPECT_LE(payload_pool::sharedBytes(), 4u << 20);

  const payload_pool::Block reused = payload_pool::take(kFrame);
  EXPECT_TRUE(freedElsewhere.count(reused.memory));
  payload_pool::give(reused.memory, reused.blockClass, kFrame);

  payload_pool::releaseShared();
  EXPECT_EQ(payload_pool::sharedBytes(), 0u);
}

}  // namespace

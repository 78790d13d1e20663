// The payload pool: every block is one the allocator made (so a plug-in
// may free it), a block given back is the next one taken of its class,
// blocks move between threads through the shared lists within their cap,
// and the memory guard's release empties the shared lists at once and
// each thread's cache on that thread's next use.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "payload_pool.h"

namespace {

TEST(PayloadPool, EverySizeGetsAMallocBlockAndAGivenBlockIsTakenNextOnItsThread) {
  // Around the class edges: small, the last small class, the first page
  // classes, a 64 KiB frame, a key frame, and past the largest class.
  const std::size_t sizes[] = {9, 17, 48, 4096, 4097, 8193, 65536 + 8, 100 * 1024 + 8, (4u << 20) + 1};
  for (std::size_t bytes : sizes) {
    void* block = payload_pool::take(bytes);
    ASSERT_NE(block, nullptr) << bytes;
    std::memset(block, 0x5a, bytes);  // the sanitizers check the whole block
    // Asking the allocator about a block it did not make is undefined
    // (and a sanitizer error).
    EXPECT_GE(malloc_usable_size(block), bytes) << bytes;
    payload_pool::give(block, bytes);
    void* again = payload_pool::take(bytes);
    if (bytes <= (4u << 20)) {
      EXPECT_EQ(again, block) << bytes;
    }
    // The holder of the last reference may free it itself: the pool
    // never sees it again.
    std::free(again);
  }
}

TEST(PayloadPool, BlocksFreedOnOneThreadServeAnotherWithinTheSharedCap) {
  payload_pool::releaseSpare();
  constexpr std::size_t kFrame = 15 * 1024;
  std::set<void*> freedElsewhere;
  // 20 MiB of frames, freed by a thread that then ends: its cache goes to
  // the shared lists, which keep no more than their cap.
  std::thread freer([&] {
    std::vector<void*> blocks;
    for (int i = 0; i < 1300; ++i) blocks.push_back(payload_pool::take(kFrame));
    for (void* block : blocks) {
      freedElsewhere.insert(block);
      payload_pool::give(block, kFrame);
    }
  });
  freer.join();
  EXPECT_GT(payload_pool::sharedBytes(), 0u);
  EXPECT_LE(payload_pool::sharedBytes(), 4u << 20);

  void* reused = payload_pool::take(kFrame);
  EXPECT_TRUE(freedElsewhere.count(reused));
  payload_pool::give(reused, kFrame);

  payload_pool::releaseSpare();
  EXPECT_EQ(payload_pool::sharedBytes(), 0u);
}

// The cache belongs to its thread without a lock, so a release only asks:
// the thread empties it on its next take or give, whatever the class.
TEST(PayloadPool, AThreadCacheEmptiesOnItsNextUseAfterARelease) {
  constexpr std::size_t kFrame = 15 * 1024;
  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(payload_pool::take(kFrame));
  for (void* block : blocks) payload_pool::give(block, kFrame);
  const std::size_t cached = payload_pool::threadCacheBytes();
  EXPECT_GE(cached, 8 * kFrame);

  payload_pool::releaseSpare();
  EXPECT_EQ(payload_pool::threadCacheBytes(), cached);  // asked, not yet done
  void* small = payload_pool::take(100);
  EXPECT_EQ(payload_pool::threadCacheBytes(), 0u);
  payload_pool::give(small, 100);
  EXPECT_GT(payload_pool::threadCacheBytes(), 0u);  // the cache works on
  payload_pool::releaseSpare();
}

}  // namespace

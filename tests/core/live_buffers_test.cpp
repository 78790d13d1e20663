// The table of live buffer addresses: exact addresses only, a second
// insert replaces the first, removal ends liveness, the table never reads
// an address it is asked about, and a table without room refuses.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <thread>
#include <vector>

#include "live_buffers.h"

namespace {

// An address in region `region` of the table, `offset` bytes in. The
// table never touches the addresses it tracks, so they need not exist.
const void* addressIn(std::size_t region, std::size_t offset = 0) {
  return reinterpret_cast<const void*>((uintptr_t{region} << LiveBufferTable::kRegionBits) + offset);
}

TEST(LiveBufferTable, TracksExactAddressesAndASecondInsertReplacesTheFirst) {
  LiveBufferTable table;
  const void* block = addressIn(3, 4096);
  EXPECT_FALSE(table.contains(block));  // a region with nothing in it yet
  ASSERT_TRUE(table.insert(block));
  EXPECT_TRUE(table.contains(block));
  // Its neighbours, a pointer inside it, and a misaligned one are not live.
  for (const void* other : {addressIn(3, 4088), addressIn(3, 4104), addressIn(3, 4100),
                            addressIn(3, 4097), addressIn(4, 4096)})
    EXPECT_FALSE(table.contains(other)) << other;
  EXPECT_FALSE(table.insert(addressIn(3, 4097)));

  // malloc handed the address out again after a plug-in freed it itself.
  ASSERT_TRUE(table.insert(block));
  EXPECT_TRUE(table.contains(block));
  table.remove(block);
  EXPECT_FALSE(table.contains(block));
  table.remove(block);  // removing what is not there changes nothing
  EXPECT_FALSE(table.contains(block));
}

TEST(LiveBufferTable, AsksNothingOfTheMemoryItIsAskedAbout) {
  LiveBufferTable table;
  const long page = sysconf(_SC_PAGESIZE);
  void* mapping = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  ASSERT_TRUE(table.insert(mapping));
  ASSERT_EQ(munmap(mapping, page), 0);
  // Still in the table (nobody removed it): answered from the table alone.
  EXPECT_TRUE(table.contains(mapping));
  table.remove(mapping);
  EXPECT_FALSE(table.contains(mapping));
  // Addresses at both ends of the address space.
  EXPECT_FALSE(table.contains(nullptr));
  EXPECT_FALSE(table.contains(reinterpret_cast<const void*>(UINTPTR_MAX - 7)));
}

TEST(LiveBufferTable, ATableWithoutRoomRefusesAndKeepsWhatItHas) {
  LiveBufferTable table(1);
  ASSERT_TRUE(table.insert(addressIn(5)));
  ASSERT_TRUE(table.insert(addressIn(5, 1 << 20)));  // the same region
  EXPECT_FALSE(table.insert(addressIn(6)));           // a second region: no room
  EXPECT_FALSE(table.contains(addressIn(6)));
  EXPECT_TRUE(table.contains(addressIn(5)));
  EXPECT_TRUE(table.contains(addressIn(5, 1 << 20)));
#if UINTPTR_MAX > 0xFFFFFFFFu
  LiveBufferTable roomy;  // above the range a table covers
  EXPECT_FALSE(roomy.insert(reinterpret_cast<const void*>(uintptr_t{1} << LiveBufferTable::kAddressBits)));
#endif
}

// Neighbouring blocks share a word of the bitmap: posters on different
// threads setting and clearing bits in one word must never lose each
// other's bits.
TEST(LiveBufferTable, ThreadsSharingABitmapWordKeepTheirOwnBits) {
  LiveBufferTable table;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  std::vector<int> mistakes(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const void* mine = addressIn(7, t * LiveBufferTable::kGranuleBytes);
      for (int round = 0; round < kRounds; ++round) {
        table.insert(mine);
        mistakes[t] += !table.contains(mine);
        table.remove(mine);
        mistakes[t] += table.contains(mine);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mistakes[t], 0) << t;
}

}  // namespace

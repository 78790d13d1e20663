#include "payload_pool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <utility>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace payload_pool {
namespace {

// Small classes step by 16 bytes up to 128, page classes by 4 KiB up to
// 32 KiB; past those, four classes per doubling.
constexpr std::size_t kSmallUnit = 16;
constexpr std::size_t kPageUnit = 4096;
constexpr std::size_t kLargestSmallClass = 4096;
// 4 MiB: a key frame of a high-resolution camera still fits; larger
// payloads are rare enough to allocate for each use.
constexpr std::size_t kLargestClassPages = 1024;
// Grid points 1..1024 units are indices 0..35.
constexpr uint32_t kGridPoints = 36;
constexpr uint32_t kFirstPageClass = kGridPoints;
constexpr uint32_t kClasses = 2 * kGridPoints;
constexpr uint32_t kOneUseClass = kClasses;

// What a thread keeps of a class for its next takes: a few key frames, a
// few dozen small records, never more than 64 blocks.
constexpr std::size_t kThreadCacheBytesPerClass = 256u << 10;
constexpr uint32_t kThreadCacheMaxBlocks = 64;
// The shared lists together: about half a second of a 64-camera
// recorder's frames, enough to carry the churn between posters and the
// threads that free, small next to the memory guard's limit. One class
// may take a quarter of it, so a drained backlog of small records does
// not leave the frames' classes without room.
constexpr std::size_t kMaxSharedBytes = 16u << 20;
constexpr std::size_t kMaxSharedBytesPerClass = kMaxSharedBytes / 4;

struct GridPoint {
  uint32_t index;
  std::size_t units;
};

// Rounds `units` (at least 1) up to the grid.
constexpr GridPoint gridPoint(std::size_t units) {
  if (units <= 8) return {static_cast<uint32_t>(units - 1), units};
  const int exponent = std::bit_width(units - 1) - 1;  // 3 and up
  const std::size_t step = std::size_t{1} << (exponent - 2);
  const std::size_t steps = (units + step - 1) / step;  // 5..8
  return {static_cast<uint32_t>(8 + (exponent - 3) * 4 + (steps - 5)), steps * step};
}
static_assert(gridPoint(9).units == 10 && gridPoint(17).units == 20 && gridPoint(26).units == 28);
static_assert(gridPoint(256).index == 27 && gridPoint(1024).index == kGridPoints - 1);

constexpr std::size_t unitsAt(uint32_t index) {
  if (index < 8) return index + 1;
  const uint32_t exponent = 3 + (index - 8) / 4;
  return std::size_t{5 + (index - 8) % 4} << (exponent - 2);
}
static_assert(unitsAt(gridPoint(1000).index) == gridPoint(1000).units);

struct SizeClass {
  uint32_t id;
  std::size_t bytes;
};

// A block waiting in the pool carries the links of its list.
struct FreeBlock {
  FreeBlock* next;
  // In the first block of a chain on a shared list: the next chain and
  // how many blocks this one holds.
  FreeBlock* nextChain;
  uint32_t chainLength;
};

SizeClass classFor(std::size_t bytes) {
  bytes = std::max(bytes, sizeof(FreeBlock));
  if (bytes <= kLargestSmallClass) {
    const GridPoint point = gridPoint((bytes + kSmallUnit - 1) / kSmallUnit);
    return {point.index, point.units * kSmallUnit};
  }
  const std::size_t pages = (bytes + kPageUnit - 1) / kPageUnit;
  if (pages > kLargestClassPages) return {kOneUseClass, bytes};
  const GridPoint point = gridPoint(pages);
  return {kFirstPageClass + point.index, point.units * kPageUnit};
}

std::size_t bytesOfClass(uint32_t id) {
  return id < kFirstPageClass ? unitsAt(id) * kSmallUnit : unitsAt(id - kFirstPageClass) * kPageUnit;
}

void deleteBlock(void* block, std::size_t bytes) {
  // The allocator may hand the memory to anybody next: it must not stay
  // poisoned.
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
  std::free(block);
}

struct ClassList {
  FreeBlock* head = nullptr;
  uint32_t count = 0;

  void push(FreeBlock* block) {
    block->next = head;
    head = block;
    ++count;
  }
  FreeBlock* pop() {
    FreeBlock* block = head;
    if (block) {
      head = block->next;
      --count;
    }
    return block;
  }
  // Cuts off the first `n` blocks (at most all) as a list of their own.
  ClassList split(uint32_t n) {
    ClassList front;
    n = std::min(n, count);
    if (n == 0) return front;
    FreeBlock* last = head;
    for (uint32_t i = 1; i < n; ++i) last = last->next;
    front.head = head;
    front.count = n;
    head = last->next;
    count -= n;
    last->next = nullptr;
    return front;
  }
};

// A class's blocks shared between threads, as whole chains: a thread
// hands over or takes a chain under the lock in a few instructions, and
// walks the blocks on its own time.
struct SharedList {
  std::mutex mutex;
  FreeBlock* chains = nullptr;
  std::size_t bytes = 0;
};

struct Shared {
  std::array<SharedList, kClasses> lists;
  std::atomic<std::size_t> bytes{0};
  // Bumped by releaseSpare: a thread whose cache saw another value gives
  // its blocks back to the allocator on its next take or give.
  std::atomic<uint32_t> releases{0};
};

// Never destroyed: threads may still give blocks back while the process
// exits.
Shared& shared() {
  static Shared* const instance = new Shared;
  return *instance;
}

uint32_t threadLimit(uint32_t id) {
  return static_cast<uint32_t>(
      std::clamp<std::size_t>(kThreadCacheBytesPerClass / bytesOfClass(id), 1, kThreadCacheMaxBlocks));
}

void deleteAll(ClassList& list, uint32_t id) {
  while (FreeBlock* block = list.pop()) deleteBlock(block, bytesOfClass(id));
}

// Puts `chain` on the shared list of `id`, or back to the system when the
// caps have no room for it.
void moveToShared(ClassList chain, uint32_t id) {
  if (chain.head == nullptr) return;
  const std::size_t bytes = chain.count * bytesOfClass(id);
  {
    SharedList& target = shared().lists[id];
    std::lock_guard lock(target.mutex);
    if (target.bytes + bytes <= kMaxSharedBytesPerClass &&
        shared().bytes.load(std::memory_order_relaxed) + bytes <= kMaxSharedBytes) {
      chain.head->nextChain = target.chains;
      chain.head->chainLength = chain.count;
      target.chains = chain.head;
      target.bytes += bytes;
      shared().bytes.fetch_add(bytes, std::memory_order_relaxed);
      return;
    }
  }
  deleteAll(chain, id);
}

// The newest chain of `id`, or an empty list.
ClassList takeFromShared(uint32_t id) {
  ClassList chain;
  SharedList& source = shared().lists[id];
  std::lock_guard lock(source.mutex);
  if (source.chains == nullptr) return chain;
  chain.head = source.chains;
  chain.count = chain.head->chainLength;
  source.chains = chain.head->nextChain;
  const std::size_t bytes = chain.count * bytesOfClass(id);
  source.bytes -= bytes;
  shared().bytes.fetch_sub(bytes, std::memory_order_relaxed);
  return chain;
}

struct ThreadCache {
  std::array<ClassList, kClasses> lists;
  uint32_t releasesSeen = 0;
  bool armed = false;
  bool closed = false;
};

thread_local ThreadCache threadCache;

// Hands the thread's blocks to the shared lists when the thread ends;
// blocks freed on the thread after that go straight to the shared lists.
struct ThreadCacheCloser {
  bool armed = false;
  ~ThreadCacheCloser() {
    for (uint32_t id = 0; id < kClasses; ++id) moveToShared(std::exchange(threadCache.lists[id], {}), id);
    threadCache.closed = true;
  }
};

thread_local ThreadCacheCloser threadCacheCloser;

// The calling thread's cache, or null once the thread is ending; emptied
// first when the memory guard asked for memory since the last look.
ThreadCache* cacheOfThisThread() {
  ThreadCache& cache = threadCache;
  if (cache.closed) return nullptr;
  if (!cache.armed) {
    cache.armed = true;
    threadCacheCloser.armed = true;  // registers the closer for this thread
  }
  // Relaxed: a release seen one take late only keeps a capped cache a
  // moment longer.
  const uint32_t releases = shared().releases.load(std::memory_order_relaxed);
  if (cache.releasesSeen != releases) {
    cache.releasesSeen = releases;
    for (uint32_t id = 0; id < kClasses; ++id) deleteAll(cache.lists[id], id);
  }
  return &cache;
}

void poisonWaiting(FreeBlock* block, std::size_t bytes) {
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(block) + sizeof(FreeBlock),
                            bytes - sizeof(FreeBlock));
}

}  // namespace

void* take(std::size_t bytes) {
  const SizeClass sizeClass = classFor(bytes);
  if (sizeClass.id == kOneUseClass) return std::malloc(sizeClass.bytes);
  FreeBlock* block = nullptr;
  if (ThreadCache* cache = cacheOfThisThread()) {
    ClassList& mine = cache->lists[sizeClass.id];
    if (mine.head == nullptr) mine = takeFromShared(sizeClass.id);
    block = mine.pop();
  } else {
    ClassList chain = takeFromShared(sizeClass.id);
    block = chain.pop();
    moveToShared(chain, sizeClass.id);
  }
  if (block == nullptr) return std::malloc(sizeClass.bytes);
  ASAN_UNPOISON_MEMORY_REGION(block, sizeClass.bytes);
  return block;
}

void give(void* memory, std::size_t bytes) {
  if (memory == nullptr) return;
  const SizeClass sizeClass = classFor(bytes);
  if (sizeClass.id == kOneUseClass) {
    deleteBlock(memory, sizeClass.bytes);
    return;
  }
  const uint32_t blockClass = sizeClass.id;
  auto* block = static_cast<FreeBlock*>(memory);
  poisonWaiting(block, sizeClass.bytes);
  ThreadCache* cache = cacheOfThisThread();
  if (cache == nullptr) {
    ClassList one;
    one.push(block);
    moveToShared(one, blockClass);
    return;
  }
  ClassList& mine = cache->lists[blockClass];
  mine.push(block);
  // The newest blocks move: the next taker gets them while they are warm.
  const uint32_t limit = threadLimit(blockClass);
  if (mine.count > limit) moveToShared(mine.split((limit + 1) / 2), blockClass);
}

void releaseSpare() {
  shared().releases.fetch_add(1, std::memory_order_relaxed);
  for (uint32_t id = 0; id < kClasses; ++id) {
    FreeBlock* chains = nullptr;
    {
      SharedList& list = shared().lists[id];
      std::lock_guard lock(list.mutex);
      chains = std::exchange(list.chains, nullptr);
      shared().bytes.fetch_sub(list.bytes, std::memory_order_relaxed);
      list.bytes = 0;
    }
    while (chains) {
      ClassList chain{chains, chains->chainLength};
      chains = chains->nextChain;
      deleteAll(chain, id);
    }
  }
}

std::size_t sharedBytes() { return shared().bytes.load(std::memory_order_relaxed); }

std::size_t threadCacheBytes() {
  std::size_t bytes = 0;
  for (uint32_t id = 0; id < kClasses; ++id) bytes += threadCache.lists[id].count * bytesOfClass(id);
  return bytes;
}

}  // namespace payload_pool

// Reference-counted payload buffers and their exported counters.
//
// Each block starts with a hidden prefix in front of the header plug-ins
// see: a magic word that marks a live buffer and is cleared when the block
// is freed, so a decref of a pointer that is not a live buffer is refused
// instead of freeing someone else's memory. The prefix is 8 bytes, keeping
// the payload as aligned as malloc made the block. Blocks come from the
// payload pool, which leaves the magic word alone while a block waits
// there for its next use.

#include "event_buffers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dvr_core.h"
#include "payload_pool.h"

namespace evmem {
std::atomic<uint32_t> stats[kStatsWords];
}

using namespace ev::core;

namespace {

constexpr uint32_t kLiveMagic = 0x4c425645;  // "EVBL"
constexpr uint32_t kFreedMagic = 0;

struct BlockPrefix {
  uint32_t magic;
  uint32_t blockClass;  // the pool's size class of the block
};
constexpr std::size_t kBlockOverhead = sizeof(BlockPrefix) + kEventBufferHeaderBytes;

BlockPrefix* prefixOf(const void* data) {
  return reinterpret_cast<BlockPrefix*>(const_cast<char*>(static_cast<const char*>(data)) -
                                        kBlockOverhead);
}

// Reads a word in front of a pointer a plug-in handed in: for a foreign
// pointer that word belongs to somebody else's memory, which is read on
// purpose and never written.
__attribute__((no_sanitize("address", "thread"))) bool isLiveEventBuffer(const void* data) {
  if (reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) != 0) return false;
  const volatile uint32_t* magic = &prefixOf(data)->magic;
  return *magic == kLiveMagic;
}

// Takes one off `counter` unless it is already 0. Acquire-release, so the
// taker of the last reference sees every holder's use of the block before
// it frees it.
bool takeOne(std::atomic<uint32_t>& counter, uint32_t* before = nullptr) {
  uint32_t value = counter.load(std::memory_order_relaxed);
  do {
    if (value == 0) return false;
  } while (!counter.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel,
                                          std::memory_order_relaxed));
  if (before) *before = value;
  return true;
}

}  // namespace

void* newEventBuffer(const void* bytes, uint32_t length) {
  if (length == 0 || bytes == nullptr) return nullptr;
  const uint32_t total = length + static_cast<uint32_t>(kEventBufferHeaderBytes);
  if (total < length || total + sizeof(BlockPrefix) < total) return nullptr;  // no wrap at 4 GiB
  const payload_pool::Block block = payload_pool::take(total + sizeof(BlockPrefix));
  if (block.memory == nullptr) return nullptr;
  auto* prefix = static_cast<BlockPrefix*>(block.memory);
  prefix->magic = kLiveMagic;
  prefix->blockClass = block.blockClass;
  auto* header = reinterpret_cast<EventBufferHeader*>(prefix + 1);
  header->totalSize = total;
  new (&header->refCount) std::atomic<uint32_t>(0);
  evmem::stats[evmem::kLiveBuffers].fetch_add(1, std::memory_order_relaxed);
  evmem::stats[evmem::kLiveBytes].fetch_add(total, std::memory_order_relaxed);
  void* data = reinterpret_cast<char*>(header) + kEventBufferHeaderBytes;
  std::memcpy(data, bytes, length);
  return data;
}

void freeEventBuffer(void* data) {
  if (data == nullptr) return;
  BlockPrefix* prefix = prefixOf(data);
  const uint32_t total = bufferHeaderOf(data)->totalSize;
  evmem::stats[evmem::kLiveBuffers].fetch_sub(1, std::memory_order_relaxed);
  evmem::stats[evmem::kLiveBytes].fetch_sub(total, std::memory_order_relaxed);
  // Volatile: a store right before the block is given back is otherwise
  // dropped.
  *static_cast<volatile uint32_t*>(&prefix->magic) = kFreedMagic;
  payload_pool::give(prefix, prefix->blockClass, total + sizeof(BlockPrefix));
}

void DvrCore::incRef(const void* data, unsigned holder) {
  if (data == nullptr) return;
  // Relaxed: a new reference is taken from one already held.
  bufferHeaderOf(data)->refCount.fetch_add(1, std::memory_order_relaxed);
  evmem::stats[evmem::kHolderBase + holder].fetch_add(1, std::memory_order_relaxed);
}

// The holder's count is checked first: a holder that holds nothing (the
// usual double decref) is refused without reading the block at all.
int DvrCore::decRef(const void* data, unsigned holder) {
  if (data == nullptr) return 0;
  std::atomic<uint32_t>& held = evmem::stats[evmem::kHolderBase + (holder & 0xFFu)];
  if (!takeOne(held)) return 1;
  uint32_t before = 0;
  if (!isLiveEventBuffer(data) || !takeOne(bufferHeaderOf(data)->refCount, &before)) {
    held.fetch_add(1, std::memory_order_relaxed);
    return 1;
  }
  if (before != 1) return 0;
  // Before the free: a search thread waiting for exactly this buffer must
  // not be woken by a later buffer that reuses its address.
  search_.bufferReleased(data);
  freeEventBuffer(const_cast<void*>(data));
  return 0;
}

// Reference-counted payload buffers and their exported counters.
//
// Each buffer is one malloc'd block with the header plug-ins see at its
// start, so the holder of the last reference, the core or a plug-in, may
// release it with free() on the header address. Blocks come from the
// payload pool, which hands out and takes back exactly such blocks.
//
// Whether a pointer a plug-in hands in is a live buffer is asked of a
// table of live block addresses, never of the block: a decref of a block
// already freed, or of a pointer that never was a buffer, is refused
// without reading a byte of it. A plug-in that frees a block itself leaves
// its address in the table; the next buffer malloc places there makes it
// live again.
//
// Every change of the counters and the reference count is a sequentially
// consistent read-modify-write, as plug-ins are promised: a plug-in that
// reads them, or takes them down itself before its own free(), sees one
// order of changes with the core's.

#include "event_buffers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dvr_core.h"
#include "live_buffers.h"
#include "payload_pool.h"

namespace evmem {
std::atomic<uint32_t> stats[kStatsWords];
}

using namespace ev::core;

namespace {

// Made before main and never destroyed: plug-in threads may still post
// and decref while the process exits. A plain pointer, so that the lookups
// every event makes pay no guard of a function's static.
LiveBufferTable* const liveBufferTable = new LiveBufferTable;
LiveBufferTable& liveBuffers() { return *liveBufferTable; }

// Takes one off `counter` unless it is already 0. The taker of the last
// reference sees every holder's use of the block before it frees it.
// The header address of a pointer a plug-in handed in, computed without
// pointer arithmetic: the pointer may be anything, null pages included.
const void* claimedHeaderOf(const void* data) {
  return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(data) - kEventBufferHeaderBytes);
}

bool takeOne(std::atomic<uint32_t>& counter, uint32_t* before = nullptr) {
  uint32_t value = counter.load();
  do {
    if (value == 0) return false;
  } while (!counter.compare_exchange_weak(value, value - 1));
  if (before) *before = value;
  return true;
}

void* noBuffer(NoEventBuffer reason, NoEventBuffer* why) {
  if (why) *why = reason;
  return nullptr;
}

}  // namespace

void* newEventBuffer(const void* bytes, uint32_t length, NoEventBuffer* why) {
  if (length == 0 || bytes == nullptr) return noBuffer(NoEventBuffer::NothingToCopy, why);
  const uint32_t total = length + static_cast<uint32_t>(kEventBufferHeaderBytes);
  if (total < length) return noBuffer(NoEventBuffer::NoMemory, why);  // no wrap at 4 GiB
  void* block = payload_pool::take(total);
  if (block == nullptr) return noBuffer(NoEventBuffer::NoMemory, why);
  if (!liveBuffers().insert(block)) {
    payload_pool::give(block, total);
    return noBuffer(NoEventBuffer::Untrackable, why);
  }
  auto* header = static_cast<EventBufferHeader*>(block);
  header->totalSize = total;
  new (&header->refCount) std::atomic<uint32_t>(0);
  evmem::stats[evmem::kLiveBuffers].fetch_add(1);
  evmem::stats[evmem::kLiveBytes].fetch_add(total);
  void* data = reinterpret_cast<char*>(header) + kEventBufferHeaderBytes;
  std::memcpy(data, bytes, length);
  return data;
}

void freeEventBuffer(void* data) {
  if (data == nullptr) return;
  EventBufferHeader* header = bufferHeaderOf(data);
  const uint32_t total = header->totalSize;
  evmem::stats[evmem::kLiveBuffers].fetch_sub(1);
  evmem::stats[evmem::kLiveBytes].fetch_sub(total);
  liveBuffers().remove(header);
  payload_pool::give(header, total);
}

void DvrCore::incRef(const void* data, unsigned holder) {
  if (data == nullptr) return;
  bufferHeaderOf(data)->refCount.fetch_add(1);
  evmem::stats[evmem::kHolderBase + holder].fetch_add(1);
}

// The table of live buffers is asked first: a block already freed and a
// pointer that never was a buffer are refused without reading the block
// at all; then a holder that holds nothing (the usual double decref).
int DvrCore::decRef(const void* data, unsigned holder) {
  if (data == nullptr) return 0;
  if (!liveBuffers().contains(claimedHeaderOf(data))) return 1;
  return releaseHeld(data, holder);
}

int DvrCore::releaseHeld(const void* data, unsigned holder) {
  if (data == nullptr) return 0;
  std::atomic<uint32_t>& held = evmem::stats[evmem::kHolderBase + (holder & 0xFFu)];
  if (!takeOne(held)) return 1;
  uint32_t before = 0;
  if (!takeOne(bufferHeaderOf(data)->refCount, &before)) {
    held.fetch_add(1);
    return 1;
  }
  if (before != 1) return 0;
  // Before the free: a search thread waiting for exactly this buffer must
  // not be woken by a later buffer that reuses its address.
  search_.bufferReleased(data);
  freeEventBuffer(const_cast<void*>(data));
  return 0;
}

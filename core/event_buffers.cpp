// Reference-counted payload buffers and their exported counters.

#include "event_buffers.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "dvr_core.h"

namespace evmem {
std::atomic<uint32_t> stats[kStatsWords];
}

using namespace ev::core;

void* newEventBuffer(const void* bytes, uint32_t length) {
  if (length == 0 || bytes == nullptr) return nullptr;
  const uint32_t total = length + static_cast<uint32_t>(kEventBufferHeaderBytes);
  if (total < length) return nullptr;  // 4 GiB payloads do not wrap
  auto* header = static_cast<EventBufferHeader*>(std::malloc(total));
  if (header == nullptr) return nullptr;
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
  auto* header = bufferHeaderOf(data);
  evmem::stats[evmem::kLiveBuffers].fetch_sub(1);
  evmem::stats[evmem::kLiveBytes].fetch_sub(header->totalSize);
  std::free(header);
}

void DvrCore::incRef(const void* data, unsigned holder) {
  if (data == nullptr) return;
  bufferHeaderOf(data)->refCount.fetch_add(1);
  evmem::stats[evmem::kHolderBase + holder].fetch_add(1);
}

int DvrCore::decRef(const void* data, unsigned holder) {
  if (data == nullptr) return 0;
  evmem::stats[evmem::kHolderBase + holder].fetch_sub(1);
  if (bufferHeaderOf(data)->refCount.fetch_sub(1) != 1) return 0;
  freeEventBuffer(const_cast<void*>(data));
  // A search thread may be waiting for exactly this buffer to go.
  search_.bufferReleased(data);
  return 0;
}

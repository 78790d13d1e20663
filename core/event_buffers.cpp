// Reference-counted payload buffers and their exported counters.

#include "dvr_core.h"

namespace evmem {
std::atomic<uint32_t> stats[kStatsWords];
}

using ev::core::bufferHeaderOf;

void DvrCore::incRef(const void* data, unsigned holder) {
  if (data == nullptr) return;
  bufferHeaderOf(data)->refCount.fetch_add(1);
  evmem::stats[evmem::kHolderBase + holder].fetch_add(1);
}

int DvrCore::decRef(const void* data, unsigned holder) {
  if (data == nullptr) return 0;
  evmem::stats[evmem::kHolderBase + holder].fetch_sub(1);
  auto* header = bufferHeaderOf(data);
  if (header->refCount.fetch_sub(1) != 1) return 0;
  evmem::stats[evmem::kLiveBuffers].fetch_sub(1);
  evmem::stats[evmem::kLiveBytes].fetch_sub(header->totalSize);
  std::free(header);
  // A search thread may be waiting for exactly this buffer to go.
  search_.bufferReleased(data);
  return 0;
}

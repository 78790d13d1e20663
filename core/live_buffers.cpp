/*
 * Maps the table's memory: the constructor maps the zeroed array of region pointers, mapBitmap
 * maps a region's bitmap on first use within the cap, and the destructor unmaps each mapped bitmap
 * and then the array.
 */
#include "live_buffers.h"

#include <sys/mman.h>

#include <new>

namespace {

// Zeroed pages that become resident only when written.
void* mapZeroed(std::size_t bytes) {
  void* memory =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

}  // namespace

LiveBufferTable::LiveBufferTable(uint32_t maxRegions)
    : maxRegions_(maxRegions),
      regions_(static_cast<std::atomic<Word*>*>(mapZeroed(kRegions * sizeof(std::atomic<Word*>)))) {
  if (regions_ == nullptr) throw std::bad_alloc();
}

LiveBufferTable::~LiveBufferTable() {
  for (std::size_t region = 0; region < kRegions; ++region) {
    if (Word* bitmap = regions_[region].load()) munmap(bitmap, kBitmapBytes);
  }
  munmap(regions_, kRegions * sizeof(std::atomic<Word*>));
}

LiveBufferTable::Word* LiveBufferTable::mapBitmap(std::size_t region) const {
  Word* bitmap = nullptr;
  // The slot is counted before mapping, so racing callers cannot pass the cap. With maxRegions_ 2
  // and two mapped, fetch_add returns 2, the count is restored, and null is returned.
  if (mappedRegions_.fetch_add(1) >= maxRegions_) {
    mappedRegions_.fetch_sub(1);
    return nullptr;
  }
  auto* fresh = static_cast<Word*>(mapZeroed(kBitmapBytes));
  if (fresh == nullptr) {
    mappedRegions_.fetch_sub(1);
    return nullptr;
  }
  // Two threads may map a region's bitmap at once: the first one stays.
  if (regions_[region].compare_exchange_strong(bitmap, fresh)) return fresh;
  // The losing thread drops its own mapping; the failed exchange left the winner's bitmap in
  // `bitmap`.
  munmap(fresh, kBitmapBytes);
  mappedRegions_.fetch_sub(1);
  return bitmap;
}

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

LiveBufferTable::Word* LiveBufferTable::bitmapOf(std::size_t region, bool create) const {
  Word* bitmap = regions_[region].load();
  if (bitmap != nullptr || !create) return bitmap;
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
  munmap(fresh, kBitmapBytes);
  mappedRegions_.fetch_sub(1);
  return bitmap;
}

LiveBufferTable::Slot LiveBufferTable::slotOf(const void* block, bool create) const {
  const auto address = reinterpret_cast<uintptr_t>(block);
  if (address % kGranuleBytes != 0 || (address >> kRegionBits) >= kRegions) return {nullptr, 0};
  Word* bitmap = bitmapOf(address >> kRegionBits, create);
  if (bitmap == nullptr) return {nullptr, 0};
  const std::size_t granule = (address & (kRegionBytes - 1)) / kGranuleBytes;
  return {bitmap + granule / kWordBits, uintptr_t{1} << (granule % kWordBits)};
}

bool LiveBufferTable::insert(const void* block) {
  const Slot slot = slotOf(block, true);
  if (slot.word == nullptr) return false;
  slot.word->fetch_or(slot.bit);
  return true;
}

void LiveBufferTable::remove(const void* block) {
  const Slot slot = slotOf(block, false);
  if (slot.word != nullptr) slot.word->fetch_and(~slot.bit);
}

bool LiveBufferTable::contains(const void* block) const {
  const Slot slot = slotOf(block, false);
  return slot.word != nullptr && (slot.word->load() & slot.bit) != 0;
}

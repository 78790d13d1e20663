// Which addresses are live event buffers, known without touching them.
//
// A plug-in may hand the core any pointer in a decref: one it was lent,
// one it already gave back, or one in a block it has freed itself, which
// may no longer be mapped. The core asks this table before it reads a
// block's header, and reads nothing of a block whose address is not here.
//
// One bit per 8-byte granule of the address space (malloc aligns every
// block at least that far): a block is live while the bit of its first
// byte is set. The bits of each region of the address space (1 GiB; 256
// MiB on a 32-bit target) form one bitmap, mapped when the first block
// lands in the region and kept for the life of the table. A page of a
// bitmap becomes resident only once a block lies in the 256 KiB of address
// space it covers, so the table costs at most a 64th of the heap it
// watches. Setting, testing and clearing a bit are single atomic
// operations: posters never wait for one another, and nothing is
// allocated per block.
//
// Setting a bit that is already set leaves it set: malloc may hand out
// again an address a plug-in freed itself, and that block is then the
// live one.
//
// Cap: at most kMaxRegions bitmaps (every region of a 32-bit address
// space). A block in a region past the cap, or in one whose bitmap cannot
// be mapped, or above the address range the table covers, is not taken:
// insert answers false, and the caller must not hand the block out as a
// buffer, since every decref of it would be refused.
//
// Thread safety: every member may be called from any thread at once. The
// bit of an address is set before the block is handed out and cleared
// before it is given back, by whoever owns the block then; the ordering
// that makes a set bit visible to a decref comes from the hand-over of
// the pointer itself (the dispatch queue, the call into the plug-in).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class LiveBufferTable {
 public:
  static constexpr std::size_t kGranuleBytes = 8;
#if UINTPTR_MAX > 0xFFFFFFFFu
  static constexpr unsigned kAddressBits = 48;
  static constexpr unsigned kRegionBits = 30;
#else
  static constexpr unsigned kAddressBits = 32;
  static constexpr unsigned kRegionBits = 28;
#endif
  static constexpr std::size_t kRegions = std::size_t{1} << (kAddressBits - kRegionBits);
  // 256 GiB of address space in use on a 64-bit host, far more than a
  // recorder's heap spans even under a sanitizer's allocator.
  static constexpr uint32_t kMaxRegions = kRegions < 256 ? kRegions : 256;

  explicit LiveBufferTable(uint32_t maxRegions = kMaxRegions);
  ~LiveBufferTable();
  LiveBufferTable(const LiveBufferTable&) = delete;
  LiveBufferTable& operator=(const LiveBufferTable&) = delete;

  // Marks `block` live; false when the table has no room for its address.
  bool insert(const void* block) {
    const Slot slot = slotOf(block, true);
    if (slot.word == nullptr) return false;
    slot.word->fetch_or(slot.bit);
    return true;
  }
  // Marks `block` no longer live.
  void remove(const void* block) {
    const Slot slot = slotOf(block, false);
    if (slot.word != nullptr) slot.word->fetch_and(~slot.bit);
  }
  // Whether `block` is live. Reads the table only, never the block.
  bool contains(const void* block) const {
    const Slot slot = slotOf(block, false);
    return slot.word != nullptr && (slot.word->load() & slot.bit) != 0;
  }

 private:
  using Word = std::atomic<uintptr_t>;
  static constexpr unsigned kWordBits = sizeof(uintptr_t) * 8;
  static constexpr std::size_t kRegionBytes = std::size_t{1} << kRegionBits;
  static constexpr std::size_t kBitmapBytes = kRegionBytes / kGranuleBytes / 8;

  struct Slot {
    Word* word;
    uintptr_t bit;
  };
  // The bitmap word and bit of `block`; null word when the address cannot
  // be in the table, or its region has no bitmap and `create` is false.
  // Inline: every event takes a few of these.
  Slot slotOf(const void* block, bool create) const {
    const auto address = reinterpret_cast<uintptr_t>(block);
    if (address % kGranuleBytes != 0 || (address >> kRegionBits) >= kRegions) return {nullptr, 0};
    Word* bitmap = regions_[address >> kRegionBits].load();
    if (bitmap == nullptr && create) bitmap = mapBitmap(address >> kRegionBits);
    if (bitmap == nullptr) return {nullptr, 0};
    const std::size_t granule = (address & (kRegionBytes - 1)) / kGranuleBytes;
    return {bitmap + granule / kWordBits, uintptr_t{1} << (granule % kWordBits)};
  }
  // The bitmap of `region`, mapped now if no thread has mapped it yet; null
  // past the cap or without memory.
  Word* mapBitmap(std::size_t region) const;

  const uint32_t maxRegions_;
  std::atomic<Word*>* regions_;  // kRegions entries, mapped zeroed
  mutable std::atomic<uint32_t> mappedRegions_{0};
};

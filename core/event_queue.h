// The dispatch queue's storage: a ring of packed records that grows by
// doubling, so a steady stream of events allocates nothing after warm-up
// (a deque would allocate a block every few records).
//
// A record is kept without the unused end of its tail: most events carry
// a few tail bytes or none, and the tail is most of the 184-byte record,
// so a long queue takes about a quarter of the memory. The bytes cut off
// are zeros and come back as zeros: what the dispatcher delivers is the
// record that was queued, byte for byte.
//
// A ring that grew for a burst is given back once drained batches use
// little of it, so memory the guard counts is memory in use. Not locked:
// the queue mutex of DvrCore guards it, and the dispatcher owns the ring
// it swapped out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "dvr/event.h"

class EventQueue {
 public:
  // A fresh ring's bytes: about 1,300 records without tails.
  static constexpr std::size_t kInitialCapacity = 64u << 10;
  // A drained ring at least this many times larger than the bytes it
  // carried, that many drains in a row, is freed; the next push starts a
  // fresh one. The run of drains keeps a ring that bursts keep filling
  // from being freed and grown again (allocation, page faults and a copy
  // each time); an idle dispatcher drains once a second.
  static constexpr std::size_t kShrinkRatio = 8;
  static constexpr uint32_t kOversizedDrainsBeforeRelease = 16;

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::size_t capacity() const { return capacity_; }
  // Bytes the queued records take.
  std::size_t usedBytes() const { return used_; }

  void push_back(const ev::core::EventParms& record) {
    const std::size_t tailBytes = usedTailBytes(record);
    const std::size_t bytes = packedBytes(tailBytes);
    std::size_t at = endOffset();
    std::size_t skip = capacity_ - at < bytes ? capacity_ - at : 0;  // records never wrap
    if (capacity_ == 0 || used_ + skip + bytes > capacity_) {
      grow(used_ + bytes);
      at = endOffset();
      skip = 0;
    }
    if (skip) {
      writeWord(at, kSkipMarker | static_cast<uint32_t>(skip));
      at = 0;
    }
    writeWord(at, static_cast<uint32_t>(bytes) | static_cast<uint32_t>(tailBytes) << 16);
    std::memcpy(slots_.get() + at + kWordBytes, &record, kHeadBytes + tailBytes);
    used_ += skip + bytes;
    ++count_;
  }

  ev::core::EventParms front() const { return unpack(head_); }

  void pop_front() {
    used_ -= recordBytes(head_);
    head_ = (head_ + recordBytes(head_)) & (capacity_ - 1);
    if (--count_ == 0) {
      head_ = 0;
      used_ = 0;
      return;
    }
    skipMarkerAtHead();
  }

  // Visits the records front to back.
  template <class Fn>
  void forEach(Fn&& fn) const {
    std::size_t at = head_;
    for (std::size_t i = 0; i < count_; ++i) {
      if (readWord(at) & kSkipMarker) at = 0;
      fn(unpack(at));
      at = (at + recordBytes(at)) & (capacity_ - 1);
    }
  }

  // O(1): the dispatcher swaps the whole queue out under the lock, and
  // posters go on appending into the (empty) ring it swapped in.
  void swap(EventQueue& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(head_, other.head_);
    std::swap(used_, other.used_);
    std::swap(count_, other.count_);
    std::swap(oversizedDrains_, other.oversizedDrains_);
  }

  void clear() {
    head_ = 0;
    used_ = 0;
    count_ = 0;
  }

  // `carried` bytes of records just went through this now empty ring.
  void releaseIfOversized(std::size_t carried) {
    if (count_ != 0 || capacity_ <= kInitialCapacity) return;
    if (carried * kShrinkRatio >= capacity_) {
      oversizedDrains_ = 0;
      return;
    }
    if (++oversizedDrains_ < kOversizedDrainsBeforeRelease) return;
    oversizedDrains_ = 0;
    slots_.reset();
    capacity_ = 0;
    head_ = 0;
  }

 private:
  // A packed record: one word (its bytes, and its tail bytes above bit
  // 16), the record up to its tail, then the tail up to its last non-zero
  // byte; 8-byte aligned. A word with kSkipMarker set covers the unused
  // end of the ring before a record that did not fit there.
  static constexpr std::size_t kWordBytes = 8;
  static constexpr std::size_t kHeadBytes = offsetof(ev::core::EventParms, tail);
  static constexpr uint32_t kSkipMarker = 0x80000000u;
  static_assert(kWordBytes + kHeadBytes + ev::core::kTailBodyBytes < 0x8000u);

  static std::size_t usedTailBytes(const ev::core::EventParms& record) {
    std::size_t bytes = ev::core::kTailBodyBytes;
    while (bytes > 0 && record.tail[bytes - 1] == 0) --bytes;
    return bytes;
  }
  static constexpr std::size_t packedBytes(std::size_t tailBytes) {
    return (kWordBytes + kHeadBytes + tailBytes + 7) & ~std::size_t{7};
  }

  std::size_t endOffset() const { return capacity_ ? (head_ + used_) & (capacity_ - 1) : 0; }
  uint32_t readWord(std::size_t at) const {
    uint32_t word;
    std::memcpy(&word, slots_.get() + at, sizeof word);
    return word;
  }
  void writeWord(std::size_t at, uint32_t word) { std::memcpy(slots_.get() + at, &word, sizeof word); }
  std::size_t recordBytes(std::size_t at) const { return readWord(at) & 0x7FFFu; }

  void skipMarkerAtHead() {
    const uint32_t word = readWord(head_);
    if (!(word & kSkipMarker)) return;
    used_ -= word & ~kSkipMarker;
    head_ = 0;
  }

  ev::core::EventParms unpack(std::size_t at) const {
    const std::size_t tailBytes = readWord(at) >> 16;
    ev::core::EventParms record;
    std::memcpy(&record, slots_.get() + at + kWordBytes, kHeadBytes + tailBytes);
    std::memset(record.tail + tailBytes, 0, ev::core::kTailBodyBytes - tailBytes);
    return record;
  }

  // Moves the records, in order and without gaps, into a ring that holds
  // at least `needed` bytes.
  void grow(std::size_t needed) {
    std::size_t capacity = capacity_ ? capacity_ * 2 : kInitialCapacity;
    while (capacity < needed) capacity *= 2;
    auto slots = std::make_unique_for_overwrite<std::byte[]>(capacity);
    std::size_t to = 0;
    std::size_t at = head_;
    for (std::size_t i = 0; i < count_; ++i) {
      if (readWord(at) & kSkipMarker) at = 0;
      const std::size_t bytes = recordBytes(at);
      std::memcpy(slots.get() + to, slots_.get() + at, bytes);
      to += bytes;
      at = (at + bytes) & (capacity_ - 1);
    }
    slots_ = std::move(slots);
    capacity_ = capacity;
    head_ = 0;
    used_ = to;
  }

  std::unique_ptr<std::byte[]> slots_;
  std::size_t capacity_ = 0;  // bytes, a power of two
  std::size_t head_ = 0;      // offset of the first record
  std::size_t used_ = 0;      // bytes from head_, skip markers included
  std::size_t count_ = 0;
  uint32_t oversizedDrains_ = 0;
};

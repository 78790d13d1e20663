// The dispatch queue's storage: a ring of records that grows by doubling,
// so a steady stream of events allocates nothing after warm-up (a deque
// would allocate a block every few records). A ring that grew for a burst
// is given back once drained batches use little of it, so memory the guard
// counts is memory in use. Not locked: the queue mutex of DvrCore guards
// it, and the dispatcher owns the ring it swapped out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "dvr/event.h"

class EventQueue {
 public:
  // A fresh ring's records (about 190 KB on the 32-bit target).
  static constexpr std::size_t kInitialCapacity = 1024;
  // A drained ring at least this many times larger than the batch it
  // carried, that many drains in a row, is freed; the next push starts a
  // fresh one. The run of drains keeps a ring that bursts keep filling
  // from being freed and grown again (allocation, page faults and a copy
  // each time); an idle dispatcher drains once a second.
  static constexpr std::size_t kShrinkRatio = 8;
  static constexpr uint32_t kOversizedDrainsBeforeRelease = 16;

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::size_t capacity() const { return capacity_; }

  void push_back(const ev::core::EventParms& record) {
    if (count_ == capacity_) grow();
    slots_[(head_ + count_) & (capacity_ - 1)] = record;
    ++count_;
  }

  ev::core::EventParms& front() { return slots_[head_]; }

  void pop_front() {
    head_ = (head_ + 1) & (capacity_ - 1);
    --count_;
  }

  // Visits the records front to back.
  template <class Fn>
  void forEach(Fn&& fn) const {
    for (std::size_t i = 0; i < count_; ++i) fn(slots_[(head_ + i) & (capacity_ - 1)]);
  }

  // O(1): the dispatcher swaps the whole queue out under the lock, and
  // posters go on appending into the (empty) ring it swapped in.
  void swap(EventQueue& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(head_, other.head_);
    std::swap(count_, other.count_);
    std::swap(oversizedDrains_, other.oversizedDrains_);
  }

  void clear() {
    head_ = 0;
    count_ = 0;
  }

  // `carried` records just went through this now empty ring.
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
  void grow() {
    const std::size_t capacity = capacity_ ? capacity_ * 2 : kInitialCapacity;
    auto slots = std::make_unique_for_overwrite<ev::core::EventParms[]>(capacity);
    for (std::size_t i = 0; i < count_; ++i) slots[i] = slots_[(head_ + i) & (capacity_ - 1)];
    slots_ = std::move(slots);
    capacity_ = capacity;
    head_ = 0;
  }

  std::unique_ptr<ev::core::EventParms[]> slots_;
  std::size_t capacity_ = 0;  // a power of two
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  uint32_t oversizedDrains_ = 0;
};

// The dispatch queue's storage: a ring of records that grows by doubling
// and never shrinks, so a steady stream of events allocates nothing after
// warm-up (a deque would allocate a block every few records). Not locked:
// the queue mutex of DvrCore guards it.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "dvr/event.h"

class EventQueue {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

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
  }

  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  void grow() {
    const std::size_t capacity = capacity_ ? capacity_ * 2 : 1024;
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
};

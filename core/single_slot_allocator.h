// Memory for one small object at a time, kept for the life of its owner:
// an allocation that has to succeed at a moment when the heap may not give
// anything. A second allocation while the slot is taken, or a larger one,
// goes to the heap as usual.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

class SingleSlot {
 public:
  void* take(std::size_t bytes) {
    if (bytes <= sizeof storage_ && !taken_.exchange(true, std::memory_order_acquire)) return storage_;
    return ::operator new(bytes);
  }
  void give(void* memory) noexcept {
    if (memory == storage_)
      taken_.store(false, std::memory_order_release);
    else
      ::operator delete(memory);
  }

 private:
  alignas(std::max_align_t) unsigned char storage_[256];
  std::atomic<bool> taken_{false};
};

// A standard allocator over a SingleSlot, e.g. for an io handler.
template <class T>
class SingleSlotAllocator {
 public:
  using value_type = T;
  explicit SingleSlotAllocator(SingleSlot& slot) noexcept : slot_(&slot) {}
  template <class U>
  SingleSlotAllocator(const SingleSlotAllocator<U>& other) noexcept : slot_(other.slot()) {}
  T* allocate(std::size_t count) { return static_cast<T*>(slot_->take(count * sizeof(T))); }
  void deallocate(T* memory, std::size_t) noexcept { slot_->give(memory); }
  SingleSlot* slot() const noexcept { return slot_; }
  friend bool operator==(const SingleSlotAllocator& a, const SingleSlotAllocator& b) noexcept {
    return a.slot_ == b.slot_;
  }

 private:
  SingleSlot* slot_;
};

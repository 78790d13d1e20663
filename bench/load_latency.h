// What the load bench and its consuming plug-in share: the stamp a poster
// writes into each payload, the histogram a consumer files the delays in,
// and the ring a recorder-like consumer keeps its payloads in until they
// are 200 ms old. Header-only, so the plug-in carries its own copy and
// needs nothing from the bench executable.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace load {

using Clock = std::chrono::steady_clock;

inline int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The first 8 bytes of every payload: the poster's clock at the moment of
// posting. Copied byte-wise, as a payload carries no alignment promise.
inline void stamp(void* payload) {
  const int64_t now = nowNs();
  std::memcpy(payload, &now, sizeof now);
}

inline int64_t delayNsOf(const void* payload) {
  int64_t posted;
  std::memcpy(&posted, payload, sizeof posted);
  return nowNs() - posted;
}

// Delays in microseconds: 1 µs wide buckets below 1024 µs, where a healthy
// hub lives, then 128 buckets per doubling (under 0.8 % wide) up to about
// an hour, so a stall still lands in a bucket of its own. Written by one
// thread; read once the writer is known to be idle.
class LatencyHistogram {
 public:
  static constexpr uint32_t kLinearBuckets = 1024;
  static constexpr uint32_t kLinearBits = 10;
  static constexpr uint32_t kSubBits = 7;
  static constexpr uint32_t kSubBuckets = 1u << kSubBits;
  static constexpr uint32_t kOctaves = 22;
  static constexpr uint32_t kBuckets = kLinearBuckets + kOctaves * kSubBuckets;

  void clear() { std::fill(std::begin(counts_), std::end(counts_), 0u); }

  void record(int64_t delayNs) {
    const uint64_t us = delayNs > 0 ? static_cast<uint64_t>(delayNs) / 1000 : 0;
    ++counts_[bucketOf(us)];
  }

  void add(const LatencyHistogram& other) {
    for (uint32_t b = 0; b < kBuckets; ++b) counts_[b] += other.counts_[b];
  }

  uint64_t total() const {
    uint64_t sum = 0;
    for (uint32_t count : counts_) sum += count;
    return sum;
  }

  // The delay under which `fraction` of the samples lie, as the middle of
  // its bucket; 0 without samples.
  double percentileUs(double fraction) const {
    const uint64_t all = total();
    if (all == 0) return 0;
    const auto rank = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(all))));
    uint64_t seen = 0;
    for (uint32_t b = 0; b < kBuckets; ++b) {
      seen += counts_[b];
      if (seen >= rank) return middleUs(b);
    }
    return middleUs(kBuckets - 1);
  }

  double maxUs() const {
    for (uint32_t b = kBuckets; b-- > 0;)
      if (counts_[b]) return middleUs(b);
    return 0;
  }

 private:
  static uint32_t bucketOf(uint64_t us) {
    if (us < kLinearBuckets) return static_cast<uint32_t>(us);
    const uint32_t exponent = static_cast<uint32_t>(std::bit_width(us)) - 1;
    const uint32_t octave = exponent - kLinearBits;
    if (octave >= kOctaves) return kBuckets - 1;
    const auto sub = static_cast<uint32_t>(us >> (exponent - kSubBits)) - kSubBuckets;
    return kLinearBuckets + octave * kSubBuckets + sub;
  }

  static double middleUs(uint32_t bucket) {
    if (bucket < kLinearBuckets) return bucket + 0.5;
    const uint32_t octave = (bucket - kLinearBuckets) / kSubBuckets;
    const uint32_t sub = (bucket - kLinearBuckets) % kSubBuckets;
    const double width = static_cast<double>(uint64_t{1} << (octave + kLinearBits - kSubBits));
    return (kSubBuckets + sub) * width + width / 2;
  }

  uint32_t counts_[kBuckets] = {};
};

// Payloads a consumer keeps, oldest first, each with the time it is due
// back. One thread keeps (the one receiving), one releases. The slots are
// allocated once, so keeping costs the run no allocation of its own.
template <typename Item>
class KeepRing {
 public:
  explicit KeepRing(std::size_t capacity) : slots_(capacity) {}

  // Where the next kept item goes, or null when the ring is full; the item
  // is kept only once committed.
  Item* freeSlot() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == slots_.size()) return nullptr;
    return &slots_[head % slots_.size()].item;
  }
  void commit(Clock::time_point due) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    slots_[head % slots_.size()].due = due;
    head_.store(head + 1, std::memory_order_release);
  }

  // Hands every item due by `now` to `release`, oldest first.
  template <typename Release>
  void releaseDue(Clock::time_point now, Release&& release) {
    std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    for (; tail != head; ++tail) {
      Slot& slot = slots_[tail % slots_.size()];
      if (slot.due > now) break;
      release(slot.item);
    }
    tail_.store(tail, std::memory_order_release);
  }

  std::size_t held() const { return head_.load() - tail_.load(); }

 private:
  struct Slot {
    Item item{};
    Clock::time_point due;
  };
  std::vector<Slot> slots_;
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
};

// How long the recorder-like consumer keeps each payload, as a recorder
// holds frames while its disk write is in flight.
inline constexpr auto kKeepFor = std::chrono::milliseconds(200);
// Room for well over the 200 ms of frames the full load keeps (about 1000),
// so a consumer that falls behind still keeps what it receives.
inline constexpr std::size_t kKeepCapacity = 16384;

// The releasing thread's loop: once a millisecond, on a steady schedule,
// gives back what is due, as a disk writer completing its writes would;
// once `stop` is set, gives back everything and returns.
template <typename Item, typename Release>
void releaseUntilStopped(KeepRing<Item>& ring, const std::atomic<bool>& stop, Release release) {
  auto next = Clock::now();
  while (!stop.load()) {
    next += std::chrono::milliseconds(1);
    // A thread that was not scheduled for a while catches up at once
    // instead of ticking through the missed milliseconds.
    if (const auto now = Clock::now(); next < now) next = now;
    std::this_thread::sleep_until(next);
    ring.releaseDue(Clock::now(), release);
  }
  ring.releaseDue(Clock::time_point::max(), release);
}

}  // namespace load

// Lets a repeated complaint through at most once per minute, whichever
// thread raises it: a plug-in refused ten thousand times a second must not
// flood the console with ten thousand lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

class OncePerMinute {
 public:
  // True for the first call, and then for the first call a minute or more
  // after the last one that returned true.
  bool due(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
    // Seconds from 1: 0 means "nothing let through yet". 32 bits, since
    // the 32-bit target has no lock-free 64-bit atomics.
    const auto second = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() + 1);
    uint32_t next = nextSecond_.load(std::memory_order_relaxed);
    do {
      if (second < next) return false;
    } while (!nextSecond_.compare_exchange_weak(next, second + kPeriodSeconds, std::memory_order_relaxed));
    return true;
  }

 private:
  static constexpr uint32_t kPeriodSeconds = 60;
  std::atomic<uint32_t> nextSecond_{0};
};

// Bounds each step of a stopping process, never the whole stop.
//
// Once the core stops, a plug-in call that never returns (an OnEvent of
// the drain, a Close, an Unload, a thread that ignores Close) would hold
// the process forever while the parent waits for it to go. The thread
// running the core counts every step it takes into a plug-in (step()).
// Once armed, the watchdog looks at that count a few times a second; when
// it has not moved for the bound, counted from arm() at the earliest, the
// report names what is stuck, the console is flushed and the process ends
// with kCutShortStatus, so that a parent can tell an abandoned stop from a
// clean one. A stop that keeps making progress, such as a long drain, is
// never cut. A report that itself hangs is given two seconds.
//
// step() is called by one thread at a time (the thread running the core);
// arm() and disarm() by any thread; the report runs on the watchdog's own
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class StopWatchdog {
 public:
  static constexpr int kCutShortStatus = 3;

  StopWatchdog() = default;
  ~StopWatchdog() { disarm(); }
  StopWatchdog(const StopWatchdog&) = delete;
  StopWatchdog& operator=(const StopWatchdog&) = delete;

  // A new step has begun. One writer at a time, so a plain increment
  // through a relaxed load and store: the dispatcher pays no locked
  // instruction per call.
  void step() noexcept { steps_.store(steps_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  // Starts watching; only the first call counts. Without a thread to watch
  // on, the stop stays unbounded (and is not refused).
  void arm(std::chrono::milliseconds stepBound, std::function<void()> report) noexcept;
  // The stop has finished: the watch ends without a report.
  void disarm() noexcept;

 private:
  void watch(std::chrono::milliseconds stepBound, std::chrono::steady_clock::time_point armedAt);
  [[noreturn]] void cutShort();

  std::atomic<uint32_t> steps_{0};
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool armed_ = false;
  bool done_ = false;
  std::function<void()> report_;
  std::thread thread_;
};

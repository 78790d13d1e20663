// Bounds the time a stopping process may take.
//
// A plug-in whose Close never returns, or whose threads ignore Close,
// would otherwise hold the process forever while the parent waits for it
// to go. Once armed, the watchdog waits for disarm(); if the bound passes
// first it calls the report (which names what is stuck), flushes the
// console and ends the process with status 0, as a finished stop would.
// A report that itself hangs is given two seconds.
//
// arm() and disarm() may be called from any thread; the report runs on the
// watchdog's own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class StopWatchdog {
 public:
  StopWatchdog() = default;
  ~StopWatchdog() { disarm(); }
  StopWatchdog(const StopWatchdog&) = delete;
  StopWatchdog& operator=(const StopWatchdog&) = delete;

  // Starts the countdown; only the first call counts. Without a thread to
  // count on, the stop stays unbounded (and is not refused).
  void arm(std::chrono::milliseconds bound, std::function<void()> report) noexcept;
  // The stop has finished: the countdown ends without a report.
  void disarm() noexcept;

 private:
  void watch(std::chrono::steady_clock::time_point deadline);

  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool armed_ = false;
  bool done_ = false;
  std::function<void()> report_;
  std::thread thread_;
};

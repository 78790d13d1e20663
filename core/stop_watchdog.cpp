#include "stop_watchdog.h"

#include <unistd.h>

#include <cstdio>

namespace {
constexpr auto kReportGrace = std::chrono::seconds(2);
}

void StopWatchdog::arm(std::chrono::milliseconds bound, std::function<void()> report) noexcept {
  std::lock_guard lock(mutex_);
  if (armed_ || done_) return;
  try {
    report_ = std::move(report);
    thread_ = std::thread(&StopWatchdog::watch, this, std::chrono::steady_clock::now() + bound);
    armed_ = true;
  } catch (...) {
    report_ = nullptr;
  }
}

void StopWatchdog::disarm() noexcept {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  disarmed_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void StopWatchdog::watch(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    if (disarmed_.wait_until(lock, deadline, [this] { return done_; })) return;
  }
  try {
    // A report stuck on a blocked console must not keep the process.
    std::thread([] {
      std::this_thread::sleep_for(kReportGrace);
      _exit(0);
    }).detach();
  } catch (...) {
  }
  try {
    report_();
  } catch (...) {
  }
  std::fflush(stdout);
  _exit(0);
}

#include "stop_watchdog.h"

#include <unistd.h>

#include <cstdio>

namespace {
// How often the step count is looked at: a stuck step is noticed at most
// this late, and a stopping core wakes the watchdog only this often.
constexpr auto kLookPeriod = std::chrono::milliseconds(200);
constexpr auto kReportGrace = std::chrono::seconds(2);
}  // namespace

void StopWatchdog::arm(std::chrono::milliseconds stepBound, std::function<void()> report) noexcept {
  std::lock_guard lock(mutex_);
  if (armed_ || done_) return;
  try {
    report_ = std::move(report);
    thread_ = std::thread(&StopWatchdog::watch, this, stepBound, std::chrono::steady_clock::now());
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

// A step that began before arm() is timed from arm().
void StopWatchdog::watch(std::chrono::milliseconds stepBound,
                         std::chrono::steady_clock::time_point armedAt) {
  uint32_t seen = steps_.load(std::memory_order_relaxed);
  auto lastProgress = armedAt;
  std::unique_lock lock(mutex_);
  while (!disarmed_.wait_for(lock, kLookPeriod, [this] { return done_; })) {
    const auto now = std::chrono::steady_clock::now();
    const uint32_t steps = steps_.load(std::memory_order_relaxed);
    if (steps != seen) {
      seen = steps;
      lastProgress = now;
    } else if (now - lastProgress >= stepBound) {
      lock.unlock();
      cutShort();
    }
  }
}

void StopWatchdog::cutShort() {
  try {
    // A report stuck on a blocked console must not keep the process.
    std::thread([] {
      std::this_thread::sleep_for(kReportGrace);
      _exit(kCutShortStatus);
    }).detach();
  } catch (...) {
  }
  try {
    report_();
  } catch (...) {
  }
  std::fflush(stdout);
  _exit(kCutShortStatus);
}

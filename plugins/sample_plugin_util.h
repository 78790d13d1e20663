// Small helpers shared by the sample plug-ins: posting log lines and
// keeping a worker loop that Close can end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>

#include "dvr/log.h"
#include "dvr/plugin_exports.h"

namespace sample {

// Posts one live text log line from `source` at `level`.
inline int postLog(EventSink sink, uint32_t source, uint32_t level, std::string_view text) {
  return dvr_post_log(sink, source, level, text.data(), static_cast<uint32_t>(text.size()));
}

// A stop signal for a worker loop: Close() raises it, the loop sleeps on it.
class StopSignal {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }
  // Waits up to `period`; true once raised.
  template <class Duration>
  bool waitFor(Duration period) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, period, [this] { return stopped_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace sample

// The steady clock read at the kernel's tick (a few milliseconds) instead
// of exactly: cheap enough to read after every event, for timings counted
// in seconds.
#pragma once

#include <time.h>

#include <chrono>

// Same origin as std::chrono::steady_clock (CLOCK_MONOTONIC), so its time
// points compare with that clock's.
inline std::chrono::steady_clock::time_point coarseSteadyNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

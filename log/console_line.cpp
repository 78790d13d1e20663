/*
 * Builds console log lines from three parts: the text with trailing line-end bytes trimmed, the
 * wall clock read in milliseconds, and colour codes picked by level bucket.
 */
#include "console_line.h"

#include <fmt/chrono.h>

std::string_view stripLineEnd(std::string_view text) {
  while (!text.empty()) {
    const char last = text.back();
    if (last != '\0' && last != '\n' && last != '\r') break;
    text.remove_suffix(1);
  }
  return text;
}

int64_t wallClockMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void formatConsoleLine(fmt::memory_buffer& out, bool colour, uint32_t level, int64_t epochMs,
                       std::string_view moduleName, std::string_view text) {
  const auto& row = kConsoleColours[colour ? 1 : 0];
  const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  out.clear();
  // Level 60 picks column 2 (60 / 25). Any level above 100 lands in column 4. Column 5 colours the
  // module name and column 6 resets.
  fmt::format_to(std::back_inserter(out), "{}{:%T}.{:03}{} {}{} {}\n",
                 row[(level > 100 ? 100 : level) / 25], local, epochMs % 1000, row[5], moduleName,
                 row[6], text);
}

// The core's own log entry point.
//
// logSev<Level>(format, args...) formats with "{}" placeholders in the
// process's formatting locale and posts the text as a core log record.
// A message below the core's threshold costs one array read and no
// formatting. Any thread may log.
#pragma once

#include <string>

#include <fmt/format.h>

#include "dvr_core.h"
#include "format_locale.h"

namespace detail {

// One reusable buffer per thread and instantiation: logging does not
// allocate once the buffer has grown to fit the messages.
template <LogLevel Level, class... Args>
std::string& logSevBuffer() {
  thread_local std::string buffer = [] {
    std::string s;
    s.reserve(2048);
    return s;
  }();
  return buffer;
}

}  // namespace detail

template <LogLevel Level, class... Args>
void logSev(fmt::format_string<Args...> format, Args&&... args) {
  DvrCore* core = GetCore();
  if (core == nullptr || core->logLevel(0u) > static_cast<int32_t>(Level)) return;
  std::string& buffer = detail::logSevBuffer<Level, std::remove_cvref_t<Args>...>();
  buffer.clear();
  fmt::format_to(std::back_inserter(buffer), ev::core::getLoc(), format,
                 std::forward<Args>(args)...);
  core->myLogMessage(Level, buffer);
}

// logSev for catch blocks: a line that cannot be made (no memory for it)
// is lost, never thrown on.
template <LogLevel Level, class... Args>
void logQuietly(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    logSev<Level>(format, std::forward<Args>(args)...);
  } catch (...) {
  }
}

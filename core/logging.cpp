// Log records: the core's own messages, the level filter, the console line
// and the system-log copy of critical lines.

#include <syslog.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "console_line.h"
#include "dvr_core.h"

using namespace ev::core;

int32_t DvrCore::myLogMessage(LogLevel level, std::string_view text) {
  if (text.empty()) return 0;
  EventParms record = makeEvent(kKindLog, kFlagLive | kFlagText, kCoreSource);
  record.length = static_cast<uint32_t>(text.size());
  record.data = const_cast<char*>(text.data());
  record.setTailWord(0, level);
  return pluginEvent(record);
}

bool DvrCore::print(const EventParms& event) {
  if (!(event.flags & kFlagLive)) return true;
  if (event.length == 0) return false;
  const uint32_t level = event.kind == kKindLog ? event.tailWord(0) : 0;
  if (static_cast<int64_t>(level) < logLevel(event)) return false;
  if (event.flags & kFlagText) {
    print(event.source == kCoreSource ? 0u : pluginIdOf(event.source), level,
          {static_cast<const char*>(event.data), event.length});
  }
  // Once stopping, nothing is queued any more: the log plug-in still gets
  // every line, synchronously.
  if (stopping() && logPlugin_) logPlugin_->OnEvent(event);
  return true;
}

void DvrCore::print(uint32_t moduleId, uint32_t level, std::string_view text) {
  text = stripLineEnd(text);
  if (text.empty()) return;
  if (level >= 100) {
    syslog(LOG_CRIT, "%.*s", static_cast<int>(text.size()), text.data());
    level = 100;
  }
  if (background_) return;
  const int64_t epochMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  thread_local std::string name;
  thread_local fmt::memory_buffer line;
  std::lock_guard lock(printMutex_);
  name = moduleName(moduleId);
  if (name.empty()) name = fmt::format("PI{:02x}", moduleId);
  formatConsoleLine(line, colourOutput_, level, epochMs, name, text);
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
    throw std::system_error(errno, std::generic_category(), "cannot write to file");
}

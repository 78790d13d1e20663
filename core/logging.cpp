// Log records: the core's own messages, the level filter, the console line
// and the system-log copy of critical lines.

#include <syslog.h>

#include <cstdio>

#include <fmt/format.h>

#include "console_line.h"
#include "dvr_core.h"
#include "event_buffers.h"
#include "log_sev.h"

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
  if (stopping()) deliverLineToLogPlugin(event);
  return true;
}

// The line travels in an event buffer of its own with the usual references,
// so a log plug-in may keep it and decref it later, as it does with
// dispatched lines. A line the log plug-in posted itself, or one logged
// from inside a delivery on this thread, does not go back to it.
void DvrCore::deliverLineToLogPlugin(const EventParms& event) {
  thread_local bool delivering = false;
  if (!logPlugin_ || delivering) return;
  if (event.source != kCoreSource && logPlugin_->pluginId() != kCoreSource &&
      pluginIdOf(event.source) == logPlugin_->idBits())
    return;
  std::lock_guard lock(logDeliveryMutex_);
  if (logPluginClosed_) return;
  delivering = true;
  struct Done {
    ~Done() { delivering = false; }
  } done;
  EventParms line = event;
  line.data = newEventBuffer(event.data, event.length);
  line.length = line.data ? event.length : 0;
  const unsigned holder = logPlugin_->holderId();
  incRef(line.data, 0);
  incRef(line.data, holder);
  bool kept = false;
  // A line raised on the io thread must not end its handler half-way; one
  // raised on a plug-in's thread must not throw into its C frame. A log
  // plug-in that throws is taken to keep nothing.
  try {
    kept = logPlugin_->OnEvent(line);
  } catch (...) {
    reportPluginException(*logPlugin_, "OnEvent");
  }
  if (!kept) releaseHeld(line.data, holder);
  releaseHeld(line.data, 0);
}

// The line about it is not delivered to the log plug-in when that is the
// one that threw: `delivering` is still set on this thread.
void DvrCore::reportPluginException(const Plugin& plugin, const char* call) noexcept {
  if (!pluginExceptionLog_[plugin.idBits() & 0xFFu].due()) return;
  try {
    throw;
  } catch (const std::exception& e) {
    logQuietly<Error>("{:02x}:{} threw an exception from {}: {}", plugin.idBits(),
                      plugin.displayName(), call, e.what());
  } catch (...) {
    logQuietly<Error>("{:02x}:{} threw an exception from {}", plugin.idBits(), plugin.displayName(),
                      call);
  }
}

void DvrCore::print(uint32_t moduleId, uint32_t level, std::string_view text) {
  text = stripLineEnd(text);
  if (text.empty()) return;
  if (level >= 100) {
    syslog(LOG_CRIT, "%.*s", static_cast<int>(text.size()), text.data());
    level = 100;
  }
  if (background_) return;
  const int64_t epochMs = wallClockMs();
  thread_local std::string name;
  thread_local fmt::memory_buffer line;
  std::lock_guard lock(printMutex_);
  name = moduleName(moduleId);
  if (name.empty()) name = fmt::format("PI{:02x}", moduleId);
  formatConsoleLine(line, colourOutput_, level, epochMs, name, text);
  // A console that cannot take the line (a full disk, a closed pipe) loses
  // it; logging never fails the caller for that.
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// LogPI: the log plug-in. Stores every log line it receives in "core.log"
// in the working directory, one line per record, prefixed with the level.

#include <cstdio>
#include <mutex>

#include "sample_plugin_util.h"

namespace {
std::mutex fileMutex;
FILE* logFile = nullptr;
}  // namespace

// Id 8: the core keeps the log plug-in open until its very end, so the
// closing and unloading lines of every other plug-in reach the file too.
int Load(LoadIn*, PluginInfo* info) {
  info->pluginId = 0x080000;
  info->logInterest = kInterestConsumesLive;
  return 0;
}

int Unload(UnloadIn*, CloseArgs*) { return 0; }

int Open(OpenArgs*, OpenArgs*) {
  std::lock_guard lock(fileMutex);
  logFile = std::fopen("core.log", "a");
  return 0;
}

int Close(CloseArgs*, CloseArgs*) {
  std::lock_guard lock(fileMutex);
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
  return 0;
}

// Called by the dispatch thread, and synchronously by any logging thread
// once the core is stopping.
int OnEvent(const ev::core::EventParms* event) {
  if (event->maskedKind() != ev::core::kKindLog || event->data == nullptr) return 0;
  std::lock_guard lock(fileMutex);
  if (logFile == nullptr) return 0;
  std::fprintf(logFile, "[%3u] %08x %.*s\n", event->tailWord(0), event->source,
               static_cast<int>(event->length), static_cast<const char*>(event->data));
  return 0;
}

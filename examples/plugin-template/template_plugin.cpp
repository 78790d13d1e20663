// A plug-in to copy: it consumes live alarms, keeps the payload of the
// latest one past its OnEvent call and gives it back when the next one
// arrives or when it is closed.
#include <dvr/plugin_exports.h>

#include <cstring>
#include <mutex>
#include <string_view>

namespace {

using namespace ev::core;

// Choose an id of your own (1..255) in bits 16..23; ids must not clash.
constexpr uint32_t kSource = 0x00420000;
constexpr uint32_t kInfoLevel = 25;

EventSink sink = nullptr;
std::mutex keptMutex;
void* kept = nullptr;  // payload of the alarm we hold a reference on

void postLog(std::string_view text) {
  EventParms record = makeEvent(kKindLog, kFlagLive | kFlagText, kSource);
  record.length = static_cast<uint32_t>(text.size());
  record.data = const_cast<char*>(text.data());
  record.setTailWord(0, kInfoLevel);
  sink(&record, nullptr);
}

// Gives a kept payload back: the core frees it when the last holder does.
void release(void* payload) {
  if (!payload) return;
  EventParms decref = makeEvent(kKindDecref, 0, kSource);
  decref.data = payload;
  sink(&decref, nullptr);
}

}  // namespace

// Called once, before any other entry point: say who you are and what you
// want, and keep the sink. A non-zero result refuses the plug-in.
DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = kSource;
  info->alarmInterest = kInterestConsumesLive;
  return 0;
}

DVR_PLUGIN_EXPORT int Open(OpenArgs*, OpenArgs*) {
  postLog("template plug-in open");
  return 0;
}

// Events may still arrive until Close returns; whatever is kept goes back.
DVR_PLUGIN_EXPORT int Close(CloseArgs*, CloseArgs*) {
  std::lock_guard lock(keptMutex);
  release(kept);
  kept = nullptr;
  postLog("template plug-in closed");
  return 0;
}

DVR_PLUGIN_EXPORT int Unload(UnloadIn*, CloseArgs*) { return 0; }

// Runs on the core's dispatch thread, one event at a time. Returning
// non-zero keeps a reference on the payload until a decref event for it.
DVR_PLUGIN_EXPORT int OnEvent(const EventParms* event) {
  if (event->maskedKind() != kKindAlarm || !event->data) return 0;
  std::lock_guard lock(keptMutex);
  release(kept);
  kept = event->data;
  return 1;
}

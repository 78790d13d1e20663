// Queues 9,500 alarms for itself in Open and takes 2 ms over each one: a
// slow consumer with a long queue when the parent stops the core. A stop
// delivers everything queued before it closes the plug-ins, however long
// the drain takes, as long as each call returns.
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include <dvr/event.h>
#include <dvr/plugin_exports.h>

namespace {

using namespace ev::core;

constexpr uint32_t kId = 0x66;
constexpr uint32_t kSource = kId << 16;
constexpr int kAlarms = 9500;

EventSink sink = nullptr;
int queued = 0;
std::atomic<int> delivered{0};

void takeTwoMilliseconds() {
  timespec pause{0, 2'000'000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

}  // namespace

int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = kSource;
  info->alarmInterest = kInterestConsumesLive;  // our own alarms come back to us
  return 0;
}

int Unload(UnloadIn*, CloseArgs*) {
  std::fprintf(stderr, "slow_consumer_stop: Unload\n");
  return 0;
}

// Dispatch starts only once every plug-in is open: all of them queue.
int Open(OpenArgs*, OpenArgs*) {
  static char text[] = "slow alarm";
  for (int i = 0; i < kAlarms; ++i) {
    EventParms alarm = makeEvent(kKindAlarm, kFlagLive, kSource);
    alarm.length = sizeof text;
    alarm.data = text;
    if (sink(&alarm, nullptr) == 0) ++queued;
  }
  std::fprintf(stderr, "slow_consumer_stop: queued %d\n", queued);
  return 0;
}

int Close(CloseArgs*, CloseArgs*) {
  std::fprintf(stderr, "slow_consumer_stop: delivered %d of %d\n", delivered.load(), queued);
  return 0;
}

// The core's own memory alarms reach every alarm consumer: only ours count.
int OnEvent(const EventParms* event) {
  if (event->source != kSource) return 0;
  takeTwoMilliseconds();
  delivered.fetch_add(1);
  return 0;
}

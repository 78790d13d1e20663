// SoakRecorderPI: the consumer side of the soak run. It takes every live
// video and audio frame, keeps each video payload for a second (a recorder
// writing to disk), releasing it as newer frames come or from its worker
// thread, and answers every
// search with one stored alarm. Once, DVR_SOAK_STALL_AT seconds after Open,
// it stalls inside OnEvent for DVR_SOAK_STALL_FOR seconds, as a recorder
// stuck on a dying disk would: the queue behind it grows until the core's
// memory guard steps in.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "sample_plugin_util.h"

namespace {

using namespace ev::core;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kId = 0x51;
constexpr uint32_t kSource = kId << 16;
constexpr auto kKeepFor = std::chrono::seconds(1);

EventSink sink = nullptr;
sample::StopSignal stopSignal;
std::mutex keptMutex;
std::deque<std::pair<Clock::time_point, void*>> kept;
std::atomic<uint32_t> video{0};
std::atomic<uint32_t> audio{0};
std::atomic<uint32_t> searches{0};
std::atomic<bool> stalled{false};
Clock::time_point stallAt = Clock::time_point::max();
std::chrono::seconds stallFor{0};

std::chrono::seconds secondsFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return std::chrono::seconds(value ? std::atoi(value) : 0);
}

void decref(void* data) {
  EventParms record = makeEvent(kKindDecref, 0, kSource);
  record.data = data;
  sink(&record, nullptr);
}

// Releases what was kept before `until`.
void releaseKeptBefore(Clock::time_point until) {
  std::lock_guard lock(keptMutex);
  while (!kept.empty() && kept.front().first < until) {
    decref(kept.front().second);
    kept.pop_front();
  }
}

}  // namespace

int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = kSource;
  info->videoInterest = kInterestConsumesLive;
  info->audioInterest = kInterestConsumesLive;
  info->wantsWorkerThread = 1;
  return 0;
}

int Unload(UnloadIn*, CloseArgs*) { return 0; }

int Open(OpenArgs*, OpenArgs*) {
  const auto after = secondsFromEnvironment("DVR_SOAK_STALL_AT");
  stallFor = secondsFromEnvironment("DVR_SOAK_STALL_FOR");
  if (after.count() > 0 && stallFor.count() > 0) stallAt = Clock::now() + after;
  return 0;
}

int Close(CloseArgs*, CloseArgs*) {
  stopSignal.raise();
  return 0;
}

int OnEvent(const EventParms* event) {
  if (!stalled.load() && Clock::now() >= stallAt) {
    stalled.store(true);
    std::this_thread::sleep_for(stallFor);
  }
  if (event->maskedKind() == kKindAudio) {
    audio.fetch_add(1);
    return 0;
  }
  video.fetch_add(1);
  // Frames leave as new ones come, so the recorder holds an even second of
  // video rather than a saw-tooth.
  const auto now = Clock::now();
  releaseKeptBefore(now);
  if (event->data == nullptr) return 0;
  std::lock_guard lock(keptMutex);
  kept.emplace_back(now + kKeepFor, event->data);
  return 1;
}

int OnSearch(const AsyncEvent* request) {
  char alarm[] = "motion at the back door";
  EventParms reply = makeEvent(kKindAlarm, kFlagStored, kSource);
  reply.requestId = request->requestId;
  reply.length = sizeof alarm;
  reply.data = alarm;
  if (sink(&reply, nullptr) == 0) searches.fetch_add(1);
  return 0;
}

int IOCTL(IoctlIn* in, IoctlOut*) {
  if (in->code != kIoctlRunWorker) return 0;
  while (!stopSignal.waitFor(std::chrono::milliseconds(100))) releaseKeptBefore(Clock::now());
  releaseKeptBefore(Clock::time_point::max());
  std::fprintf(stderr, "soak_recorder: video %u, audio %u, searches answered %u, stalled %s\n",
               video.load(), audio.load(), searches.load(), stalled.load() ? "yes" : "no");
  return 0;
}

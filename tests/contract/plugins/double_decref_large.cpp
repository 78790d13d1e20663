// Gives a large payload back twice while it still holds another one, so
// its holder word is not 0 and only the core's liveness check stands
// between the second decref and a block that is already gone (the one
// past the largest recycled size goes straight back to the system). The
// second decref must be refused with 1, and the core must live on.
#include <dvr/event.h>
#include <dvr/plugin_exports.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ev::core;

namespace {

constexpr uint32_t kId = 0x62;
constexpr uint32_t kSource = kId << 16;
// The payload it goes on holding, then the ones it gives back twice.
constexpr std::size_t kSizes[] = {100, 70000, 5u << 20};
constexpr auto kPatience = std::chrono::seconds(20);

EventSink sink;
std::thread worker;
std::mutex mutex;
std::condition_variable keptOne;
std::vector<void*> kept;  // under mutex, in posting order

int decref(void* data) {
  EventParms release = makeEvent(kKindDecref, 0, kSource);
  release.data = data;
  return sink(&release, nullptr);
}

// The kept payloads, once the core holds none of them any more.
bool awaitLastReferences(std::vector<void*>& payloads) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::unique_lock lock(mutex);
  if (!keptOne.wait_until(lock, deadline, [] { return kept.size() == std::size(kSizes); })) return false;
  payloads = kept;
  lock.unlock();
  for (void* data : payloads) {
    while (bufferHeaderOf(data)->refCount.load() != 1) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

void run() {
  for (std::size_t size : kSizes) {
    std::string text(size, 'd');
    EventParms alarm = makeEvent(kKindAlarm, kFlagLive, kSource);
    alarm.data = text.data();
    alarm.length = static_cast<uint32_t>(size);
    sink(&alarm, nullptr);
  }
  std::vector<void*> payloads;
  if (!awaitLastReferences(payloads)) {
    std::fprintf(stderr, "double_decref_large: the payloads never came back\n");
    return;
  }
  std::string results;
  for (std::size_t i = 1; i < payloads.size(); ++i) {
    const int first = decref(payloads[i]);
    const int second = decref(payloads[i]);
    results += std::to_string(kSizes[i]) + " bytes: " + std::to_string(first) + " then " +
               std::to_string(second) + "; ";
  }
  const int other = decref(payloads[0]);
  std::fprintf(stderr, "double_decref_large: %sthe one still held: %d, then it holds %u\n",
               results.c_str(), other,
               static_cast<unsigned>(evmem::stats[evmem::kHolderBase + kId].load()));
}

}  // namespace

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = kSource;
  info->alarmInterest = DVR_INTEREST_CONSUMES_LIVE;
  return 0;
}

DVR_PLUGIN_EXPORT int Unload(UnloadIn*, CloseArgs*) { return 0; }

DVR_PLUGIN_EXPORT int Open(OpenArgs*, OpenArgs*) {
  worker = std::thread(run);
  return 0;
}

DVR_PLUGIN_EXPORT int Close(CloseArgs*, CloseArgs*) {
  if (worker.joinable()) worker.join();
  return 0;
}

DVR_PLUGIN_EXPORT int OnEvent(const EventParms* event) {
  if (event->source != kSource || event->data == nullptr) return 0;
  std::lock_guard lock(mutex);
  kept.push_back(event->data);
  keptOne.notify_all();
  return 1;
}

// Frees the payloads it holds last itself, as the SDK allows: it posts
// alarms to itself (a plug-in with alarm interest receives its own),
// keeps each payload, waits until the core has dropped its own reference,
// then takes its holder word, the reference count and words 0 and 17 down
// and calls free() on the header. Then it does the same round again with
// the ordinary decref, to show that the core goes on routing and
// releasing buffers, at the freed addresses too.
#include <dvr/event.h>
#include <dvr/plugin_exports.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ev::core;

namespace {

constexpr uint32_t kId = 0x61;
constexpr uint32_t kSource = kId << 16;
// Small, page-sized, and past the largest size class the core recycles.
constexpr std::size_t kSizes[] = {100, 5000, 70000, 5u << 20};
constexpr auto kPatience = std::chrono::seconds(20);

EventSink sink;
std::thread worker;
std::mutex mutex;
std::condition_variable keptOne;
std::vector<void*> kept;  // under mutex

void postAlarms() {
  for (std::size_t size : kSizes) {
    std::string text(size, 'a');
    EventParms alarm = makeEvent(kKindAlarm, kFlagLive, kSource);
    alarm.data = text.data();
    alarm.length = static_cast<uint32_t>(size);
    if (sink(&alarm, nullptr) != 0) std::fprintf(stderr, "free_last_reference: alarm refused\n");
  }
}

// The payloads of one round, once the core holds none of them any more.
bool awaitLastReferences(std::vector<void*>& payloads) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::unique_lock lock(mutex);
  if (!keptOne.wait_until(lock, deadline, [] { return kept.size() == std::size(kSizes); })) return false;
  payloads.swap(kept);
  lock.unlock();
  for (void* data : payloads) {
    while (bufferHeaderOf(data)->refCount.load() != 1) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

void freeItself(void* data) {
  EventBufferHeader* header = bufferHeaderOf(data);
  evmem::stats[evmem::kHolderBase + kId].fetch_sub(1);
  header->refCount.fetch_sub(1);
  evmem::stats[evmem::kLiveBuffers].fetch_sub(1);
  evmem::stats[evmem::kLiveBytes].fetch_sub(header->totalSize);
  std::free(header);
}

int decref(void* data) {
  EventParms release = makeEvent(kKindDecref, 0, kSource);
  release.data = data;
  return sink(&release, nullptr);
}

void run() {
  std::vector<void*> payloads;
  postAlarms();
  if (!awaitLastReferences(payloads)) {
    std::fprintf(stderr, "free_last_reference: first round never reached the last reference\n");
    return;
  }
  for (void* data : payloads) freeItself(data);
  std::fprintf(stderr, "free_last_reference: freed %zu payloads itself\n", payloads.size());

  payloads.clear();
  postAlarms();
  if (!awaitLastReferences(payloads)) {
    std::fprintf(stderr, "free_last_reference: second round never reached the last reference\n");
    return;
  }
  std::string results;
  for (void* data : payloads) results += std::to_string(decref(data)) + " ";
  std::fprintf(stderr, "free_last_reference: then decrefs answered %sand it holds %u\n",
               results.c_str(), static_cast<unsigned>(evmem::stats[evmem::kHolderBase + kId].load()));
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

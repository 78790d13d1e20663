// A consuming plug-in for the load bench: takes every live video and audio
// frame and files the delay since its poster's stamp in a histogram. Its id
// comes from its file name ("consumerN.so" is plug-in N). Plug-in 1 plays
// the recorder: it keeps each payload for 200 ms, as a recorder writing to
// disk, and gives it back with a decref posted from a releasing thread of
// its own.

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "dvr/plugin_exports.h"
#include "load_latency.h"

namespace {

using namespace ev::core;

constexpr unsigned kRecorderId = 1;

EventSink sink = nullptr;
uint32_t sourceWord = 0;
bool keeps = false;
load::LatencyHistogram delays;
// Plain words: the 32-bit target has no lock-free 64-bit atomics, and a
// run's frames fit many times over.
std::atomic<uint32_t> received{0};
std::atomic<uint32_t> refusedToKeep{0};
load::KeepRing<void*> kept(load::kKeepCapacity);
std::atomic<bool> stopReleasing{false};
std::thread releaser;

void decref(void* data) {
  EventParms record = makeEvent(kKindDecref, 0, sourceWord);
  record.data = data;
  sink(&record, nullptr);
}

unsigned idFromFileName() {
  Dl_info self{};
  dladdr(reinterpret_cast<void*>(&idFromFileName), &self);
  const char* name = std::strrchr(self.dli_fname, '/');
  return static_cast<unsigned>(std::atoi(name + std::strlen("/consumer")));
}

}  // namespace

// For the bench: what this consumer received and the delays it saw. Read
// and reset only while no frame is on its way.
extern "C" __attribute__((visibility("default"))) uint64_t load_consumer_received() {
  return received.load(std::memory_order_acquire);
}
extern "C" __attribute__((visibility("default"))) const load::LatencyHistogram* load_consumer_delays() {
  return &delays;
}
// Payloads kept right now: 0 once the recorder has given everything back.
extern "C" __attribute__((visibility("default"))) uint64_t load_consumer_held() { return kept.held(); }
// Frames the recorder could not keep for want of room (none expected).
extern "C" __attribute__((visibility("default"))) uint64_t load_consumer_refused_to_keep() {
  return refusedToKeep.load();
}
extern "C" __attribute__((visibility("default"))) bool load_consumer_keeps() { return keeps; }
extern "C" __attribute__((visibility("default"))) void load_consumer_reset() {
  delays.clear();
  received.store(0);
  refusedToKeep.store(0);
}

int Load(LoadIn* in, PluginInfo* info) {
  const unsigned id = idFromFileName();
  sink = in->eventSink;
  sourceWord = id << 16;
  keeps = id == kRecorderId;
  info->pluginId = sourceWord;
  info->videoInterest = kInterestConsumesLive;
  info->audioInterest = kInterestConsumesLive;
  return 0;
}
int Unload(UnloadIn*, CloseArgs*) { return 0; }

int Open(OpenArgs*, OpenArgs*) {
  if (keeps) releaser = std::thread([] { load::releaseUntilStopped(kept, stopReleasing, decref); });
  return 0;
}

// Everything still kept goes back before Close returns: the core is still
// taking decrefs then.
int Close(CloseArgs*, CloseArgs*) {
  stopReleasing.store(true);
  if (releaser.joinable()) releaser.join();
  return 0;
}

int OnEvent(const EventParms* event) {
  if (event->length >= sizeof(int64_t)) delays.record(load::delayNsOf(event->data));
  received.fetch_add(1, std::memory_order_release);
  if (!keeps || event->data == nullptr) return 0;
  void** slot = kept.freeSlot();
  if (slot == nullptr) {
    refusedToKeep.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  *slot = event->data;
  kept.commit(load::Clock::now() + load::kKeepFor);
  return 1;  // kept: one reference is ours until the decref
}

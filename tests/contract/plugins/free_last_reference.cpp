// Frees the payloads it holds last itself, as the SDK allows: it posts
// alarms to itself, keeps each payload, waits until the core has dropped
// its own reference, then takes its holder word, the reference count and
// words 0 and 17 down and calls free() on the header. Then it does the
// same round again with the ordinary decref, to show that the core goes on
// routing and releasing buffers, at the freed addresses too.
#include <dvr/event.h>
#include <dvr/plugin_exports.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "own_alarms.h"

using namespace ev::core;

namespace {

constexpr uint32_t kId = 0x61;
// Small, page-sized, and past the largest size class the core recycles.
constexpr std::size_t kSizes[] = {100, 5000, 70000, 5u << 20};

OwnAlarms alarms(kId);
std::thread worker;

void freeItself(void* data) {
  EventBufferHeader* header = bufferHeaderOf(data);
  evmem::stats[evmem::kHolderBase + kId].fetch_sub(1);
  header->refCount.fetch_sub(1);
  evmem::stats[evmem::kLiveBuffers].fetch_sub(1);
  evmem::stats[evmem::kLiveBytes].fetch_sub(header->totalSize);
  std::free(header);
}

// One round: the alarms' payloads, once this plug-in holds each last.
bool oneRound(std::vector<void*>& payloads, const char* which) {
  if (!alarms.post(kSizes, 'a')) std::fprintf(stderr, "free_last_reference: alarm refused\n");
  if (alarms.awaitLastReferences(std::size(kSizes), payloads)) return true;
  std::fprintf(stderr, "free_last_reference: %s round never reached the last reference\n", which);
  return false;
}

void run() {
  std::vector<void*> payloads;
  if (!oneRound(payloads, "first")) return;
  for (void* data : payloads) freeItself(data);
  std::fprintf(stderr, "free_last_reference: freed %zu payloads itself\n", payloads.size());

  if (!oneRound(payloads, "second")) return;
  std::string results;
  for (void* data : payloads) results += std::to_string(alarms.decref(data)) + " ";
  std::fprintf(stderr, "free_last_reference: then decrefs answered %sand it holds %u\n",
               results.c_str(), alarms.held());
}

}  // namespace

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  alarms.setSink(in->eventSink);
  info->pluginId = alarms.source();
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

DVR_PLUGIN_EXPORT int OnEvent(const EventParms* event) { return alarms.keep(event); }

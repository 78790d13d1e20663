// Gives a large payload back twice while it still holds another one, so
// its holder word is not 0 and only the core's liveness check stands
// between the second decref and a block that is already gone (the one
// past the largest recycled size goes straight back to the system). The
// second decref must be refused with 1, and the core must live on.
#include <dvr/event.h>
#include <dvr/plugin_exports.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "own_alarms.h"

using namespace ev::core;

namespace {

// The payload it goes on holding, then the ones it gives back twice.
constexpr std::size_t kSizes[] = {100, 70000, 5u << 20};

OwnAlarms alarms(0x62);
std::thread worker;

void run() {
  alarms.post(kSizes, 'd');
  std::vector<void*> payloads;
  if (!alarms.awaitLastReferences(std::size(kSizes), payloads)) {
    std::fprintf(stderr, "double_decref_large: the payloads never came back\n");
    return;
  }
  std::string results;
  for (std::size_t i = 1; i < payloads.size(); ++i) {
    const int first = alarms.decref(payloads[i]);
    const int second = alarms.decref(payloads[i]);
    results += std::to_string(kSizes[i]) + " bytes: " + std::to_string(first) + " then " +
               std::to_string(second) + "; ";
  }
  const int other = alarms.decref(payloads[0]);
  std::fprintf(stderr, "double_decref_large: %sthe one still held: %d, then it holds %u\n",
               results.c_str(), other, alarms.held());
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

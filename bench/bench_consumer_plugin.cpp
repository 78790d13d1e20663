// A consuming plug-in for the hub benchmark: counts what it receives and
// touches the first payload byte, as a real consumer would. Its id comes
// from its file name ("consumerN.so" is plug-in N).

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dvr/plugin_exports.h"

namespace {
std::atomic<uint64_t> received{0};
std::atomic<uint64_t> checksum{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) uint64_t bench_consumer_received() {
  return received.load();
}

int Load(LoadIn*, PluginInfo* info) {
  Dl_info self{};
  dladdr(reinterpret_cast<void*>(&bench_consumer_received), &self);
  const char* name = std::strrchr(self.dli_fname, '/');
  const unsigned id = static_cast<unsigned>(std::atoi(name + std::strlen("/consumer")));
  info->pluginId = id << 16;
  info->videoInterest = kInterestConsumesLive;
  info->alarmInterest = kInterestConsumesLive;
  return 0;
}
int Unload(UnloadIn*, CloseArgs*) { return 0; }
int Open(OpenArgs*, OpenArgs*) { return 0; }
int Close(CloseArgs*, CloseArgs*) { return 0; }

int OnEvent(const ev::core::EventParms* event) {
  if (event->length) checksum.fetch_add(*static_cast<const unsigned char*>(event->data), std::memory_order_relaxed);
  received.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

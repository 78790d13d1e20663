// Sends three requests to the parent from Open and throws out of
// OnIpcResult for every reply: a plug-in mistake the core survives. The
// core must go on reading the parent, so the later replies arrive and the
// parent's stop packet still stops it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <dvr/event.h>
#include <dvr/plugin_exports.h>

namespace {

using namespace ev::core;

constexpr uint32_t kId = 0x65;
constexpr uint32_t kSource = kId << 16;
constexpr int kRequests = 3;

EventSink sink = nullptr;
int replies = 0;  // the io thread's alone

// One packet whose tag carries our id in bits 20..27, so the reply comes
// back to us.
int askParent(uint32_t number) {
  unsigned char packet[20];
  const uint32_t header[4] = {sizeof packet, kId << 20, 1, 0};
  std::memcpy(packet, header, sizeof header);
  std::memcpy(packet + sizeof header, &number, sizeof number);
  EventParms request = makeEvent(kKindIpc, 0, kSource);
  request.length = sizeof packet;
  request.data = packet;
  return sink(&request, nullptr);
}

}  // namespace

int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = kSource;
  return 0;
}

int Unload(UnloadIn*, CloseArgs*) {
  std::fprintf(stderr, "throw_on_ipc_result: Unload\n");
  return 0;
}

int Open(OpenArgs*, OpenArgs*) {
  for (uint32_t i = 1; i <= kRequests; ++i)
    std::fprintf(stderr, "throw_on_ipc_result: request %u sent: %d\n", i, askParent(i));
  return 0;
}

int Close(CloseArgs*, CloseArgs*) {
  std::fprintf(stderr, "throw_on_ipc_result: Close after %d replies\n", replies);
  return 0;
}

int OnIpcResult(const char*, uint32_t) {
  std::fprintf(stderr, "throw_on_ipc_result: reply %d, throwing\n", ++replies);
  throw std::runtime_error("thrown from OnIpcResult");
}

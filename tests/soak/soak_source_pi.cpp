// SoakSourcePI: a recorder's load for the soak run, on its core-provided
// worker thread. Every 20 ms it posts one audio packet on each of 64 audio
// streams (50 packets/s, 320 bytes); every 40 ms one frame on each of 64
// video streams (25 frames/s, a key frame of 100 KB opening each group of
// 50, the other frames 10 to 30 KB). Every 100 ms it sends the parent a
// request; every second it starts a search and cancels the one before.
//
// It checks what the memory guard promises: once a stream has had a frame
// refused for memory (code 5), the first frame taken again must be a key
// frame. At Close it prints its figures on standard error.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sample_plugin_util.h"

namespace {

using namespace ev::core;

constexpr uint32_t kId = 0x50;
constexpr uint32_t kSource = kId << 16;
constexpr uint32_t kStreams = 64;
constexpr uint32_t kGop = 50;
constexpr uint32_t kKeyFrameBytes = 100 * 1024;
constexpr uint32_t kAudioBytes = 320;
constexpr int32_t kDroppedForMemory = 5;

EventSink sink = nullptr;
sample::StopSignal stopSignal;
std::atomic<uint32_t> ipcReplies{0};
uint32_t posted = 0;
uint32_t refused[8] = {};
uint32_t resumedOnKeyFrame = 0;
uint32_t resumedOnDeltaFrame = 0;
bool awaitingResume[2][kStreams] = {};  // [video, audio][stream]

uint32_t videoFrameBytes(uint32_t frame, uint32_t stream) {
  if (frame % kGop == 0) return kKeyFrameBytes;
  return (10 + (frame * 7 + stream * 3) % 21) * 1024;
}

void post(uint32_t kind, uint32_t stream, std::vector<char>& payload, uint32_t bytes, bool keyFrame) {
  EventParms frame = makeEvent(kind, kFlagLive, kSource | stream);
  frame.length = bytes;
  frame.data = payload.data();
  frame.tail[10] = keyFrame ? 1 : 2;
  ++posted;
  const int result = sink(&frame, nullptr);
  bool& awaiting = awaitingResume[kind == kKindVideo ? 0 : 1][stream];
  if (result == kDroppedForMemory) awaiting = true;
  if (result != 0) {
    ++refused[result > 0 && result < 8 ? result : 0];
    return;
  }
  if (awaiting && kind == kKindVideo) ++(keyFrame ? resumedOnKeyFrame : resumedOnDeltaFrame);
  awaiting = false;
}

void askParent(uint32_t n) {
  char packet[64] = {};
  const uint32_t header[4] = {sizeof packet, (kId << 20) | (n & 0xFFFFF), 1, 0};
  std::memcpy(packet, header, sizeof header);
  EventParms request = makeEvent(kKindIpc, 0, kSource);
  request.length = sizeof packet;
  request.data = packet;
  sink(&request, nullptr);
}

// Searches are posted as a plug-in's own thread would (no id bits), with
// the replies addressed to this plug-in through the request id.
void searchAndCancelThePrevious(uint32_t n) {
  char what[] = "last minute";
  EventParms search = makeEvent(kKindAlarm, kFlagLive, 0);
  search.requestId = kSource | (n & 0xFFFF);
  search.length = sizeof what;
  search.data = what;
  sink(&search, nullptr);
  if (n == 0) return;
  EventParms cancel = makeEvent(kKindCancel, 0, kSource);
  cancel.requestId = kSource | ((n - 1) & 0xFFFF);
  sink(&cancel, nullptr);
}

void runLoad() {
  std::vector<char> video(kKeyFrameBytes, 'v');
  std::vector<char> audio(kAudioBytes, 'a');
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t tick = 0;; ++tick) {
    // Paced on the clock, so a late tick does not slow the whole run.
    const auto due = start + std::chrono::milliseconds(20) * tick;
    if (stopSignal.waitFor(due - std::chrono::steady_clock::now())) return;
    for (uint32_t stream = 0; stream < kStreams; ++stream) post(kKindAudio, stream, audio, kAudioBytes, false);
    if (tick % 2 == 0) {
      const uint32_t frame = tick / 2;
      for (uint32_t stream = 0; stream < kStreams; ++stream)
        post(kKindVideo, stream, video, videoFrameBytes(frame, stream), frame % kGop == 0);
    }
    if (tick % 5 == 0) askParent(tick / 5);
    if (tick % 50 == 0) searchAndCancelThePrevious(tick / 50);
  }
}

}  // namespace

int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = kSource;
  info->wantsWorkerThread = 1;
  return 0;
}

int Unload(UnloadIn*, CloseArgs*) { return 0; }

int Open(OpenArgs*, OpenArgs*) { return 0; }

int Close(CloseArgs*, CloseArgs*) {
  stopSignal.raise();
  return 0;
}

int OnIpcResult(const char*, uint32_t) {
  ipcReplies.fetch_add(1);
  return 0;
}

int IOCTL(IoctlIn* in, IoctlOut*) {
  if (in->code != kIoctlRunWorker) return 0;
  runLoad();
  std::fprintf(stderr,
               "soak_source: posted %u, refused: awaiting key frame %u, group too long %u, memory %u, "
               "other %u; video streams resumed on a key frame %u, on a delta frame %u; parent replies %u\n",
               posted, refused[3], refused[4], refused[5], refused[0] + refused[1] + refused[2] + refused[6] + refused[7],
               resumedOnKeyFrame, resumedOnDeltaFrame, ipcReplies.load());
  return 0;
}

// CameraPI: a sample source. On its core-provided worker thread it streams
// two live video streams (25 frames/s, a key frame every 25 frames) and one
// audio stream (50 frames/s) of synthetic payloads, and reports what the
// core dropped when it closes.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "sample_plugin_util.h"

namespace {

constexpr uint32_t kPluginId = 0x100000;
constexpr uint32_t kVideoStreams = 2;
constexpr uint32_t kVideoFrameBytes = 8192;
constexpr uint32_t kAudioFrameBytes = 320;
constexpr uint32_t kGop = 25;

EventSink sink = nullptr;
sample::StopSignal stopSignal;
std::atomic<uint32_t> posted{0};
std::atomic<uint32_t> dropped{0};

void stampTime(ev::core::EventParms& frame) {
  using namespace std::chrono;
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  frame.setTailWord(1, static_cast<uint32_t>(now / 1000));
  const uint16_t ms = static_cast<uint16_t>(now % 1000);
  std::memcpy(frame.tail + 8, &ms, sizeof ms);
}

void postFrame(uint32_t kind, uint32_t stream, std::vector<char>& payload, bool keyFrame) {
  ev::core::EventParms frame =
      ev::core::makeEvent(kind, ev::core::kFlagLive, kPluginId | stream);
  frame.length = static_cast<uint32_t>(payload.size());
  frame.data = payload.data();
  frame.tail[10] = keyFrame ? 1 : 2;
  stampTime(frame);
  posted.fetch_add(1);
  if (sink(&frame, nullptr) != 0) dropped.fetch_add(1);
}

void streamUntilClosed() {
  std::vector<char> video(kVideoFrameBytes, 'v');
  std::vector<char> audio(kAudioFrameBytes, 'a');
  sample::postLog(sink, kPluginId, 25, "camera streaming started");
  for (uint32_t tick = 0; !stopSignal.waitFor(std::chrono::milliseconds(20)); ++tick) {
    postFrame(ev::core::kKindAudio, 0x80, audio, false);
    if (tick % 2 != 0) continue;
    const uint32_t frameNumber = tick / 2;
    for (uint32_t stream = 0; stream < kVideoStreams; ++stream) {
      video[0] = static_cast<char>(frameNumber);
      postFrame(ev::core::kKindVideo, stream, video, frameNumber % kGop == 0);
    }
  }
}

}  // namespace

int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = kPluginId;
  info->wantsWorkerThread = 1;
  return 0;
}

int Unload(UnloadIn*, CloseArgs*) { return 0; }
int Open(OpenArgs*, OpenArgs*) { return 0; }

int Close(CloseArgs*, CloseArgs*) {
  stopSignal.raise();
  const std::string summary = "camera posted " + std::to_string(posted.load()) +
                              " frame(s), core refused " + std::to_string(dropped.load());
  sample::postLog(sink, kPluginId, 25, summary);
  return 0;
}

int IOCTL(IoctlIn* in, IoctlOut*) {
  if (in->code == kIoctlRunWorker) streamUntilClosed();
  return 0;
}

// CameraPI: a sample source. On its core-provided worker thread it streams
// two live video streams (25 frames/s, a key frame every 25 frames) and one
// audio stream (50 frames/s) of synthetic payloads. Once a second it asks
// for the recordings of its first stream (a search the core fans out to the
// plug-ins that serve searches) and reports its counters; the answers come
// back to OnEvent. It reports what the core refused when it closes.

#include <atomic>
#include <chrono>
#include <cstdio>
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
// Per kind: index 0 video, 1 audio.
std::atomic<uint32_t> posted[2]{};
std::atomic<uint32_t> refused[2]{};
std::atomic<uint32_t> searchesSent{0};
std::atomic<uint32_t> answers{0};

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
  const int index = kind == ev::core::kKindVideo ? 0 : 1;
  posted[index].fetch_add(1);
  if (sink(&frame, nullptr) != 0) refused[index].fetch_add(1);
}

// A search request carries no plug-in id in `source`; its request id does
// carry ours, so that the stored answers are delivered to us.
void searchRecordings(uint32_t sequence) {
  char query[] = "recordings of stream 0";
  ev::core::EventParms request = ev::core::makeEvent(ev::core::kKindVideo, 0, 0);
  request.requestId = kPluginId | (sequence & 0xFFFFu);
  request.length = sizeof query - 1;
  request.data = query;
  if (sink(&request, nullptr) == 0) searchesSent.fetch_add(1);
}

void reportProgress() {
  char line[160];
  std::snprintf(line, sizeof line,
                "camera progress: posted video %u audio %u, refused video %u audio %u, "
                "searches %u, answers %u",
                posted[0].load(), posted[1].load(), refused[0].load(), refused[1].load(),
                searchesSent.load(), answers.load());
  sample::postLog(sink, kPluginId, 25, line);
}

void streamUntilClosed() {
  std::vector<char> video(kVideoFrameBytes, 'v');
  std::vector<char> audio(kAudioFrameBytes, 'a');
  sample::postLog(sink, kPluginId, 25, "camera streaming started");
  // By the clock, since the ticks drift by the time the posts take.
  auto nextReport = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  uint32_t searches = 0;
  for (uint32_t tick = 0; !stopSignal.waitFor(std::chrono::milliseconds(20)); ++tick) {
    if (std::chrono::steady_clock::now() >= nextReport) {
      nextReport += std::chrono::seconds(1);
      searchRecordings(++searches);
      reportProgress();
    }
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
  char summary[200];
  std::snprintf(summary, sizeof summary,
                "camera posted %u frame(s), core refused %u (video %u of %u, audio %u of %u), "
                "sent %u search(es), got %u answer(s)",
                posted[0].load() + posted[1].load(), refused[0].load() + refused[1].load(),
                refused[0].load(), posted[0].load(), refused[1].load(), posted[1].load(),
                searchesSent.load(), answers.load());
  sample::postLog(sink, kPluginId, 25, summary);
  return 0;
}

// Without interests the camera gets only what every plug-in gets (the
// status document and configuration changes) and the stored answers to its
// own searches.
int OnEvent(const ev::core::EventParms* event) {
  if (event->flags & ev::core::kFlagStored) answers.fetch_add(1);
  return 0;
}

int IOCTL(IoctlIn* in, IoctlOut*) {
  if (in->code == kIoctlRunWorker) streamUntilClosed();
  return 0;
}

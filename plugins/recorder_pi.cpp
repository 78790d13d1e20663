// RecorderPI: a sample consumer. Counts the video and audio it receives,
// keeps every 50th video payload for a while (releasing it later with a
// decref event, as a recorder writing to disk would), asks the parent
// daemon something every 100 video frames, has the core encrypt and
// decrypt a short text with the machine's key when it opens, and answers
// searches for recordings. Once a second it reports its counters.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "dvr/parent_packet.h"
#include "sample_plugin_util.h"

namespace {

constexpr uint32_t kPluginId = 0x110000;

EventSink sink = nullptr;
sample::StopSignal stopSignal;
// 32-bit counters: 64-bit atomics need libatomic on 32-bit MIPS.
std::atomic<uint32_t> videoFrames{0}, audioFrames{0}, mediaBytes{0}, replies{0};
std::atomic<uint32_t> searchesAnswered{0};
std::mutex keptMutex;
std::deque<void*> kept;

void releaseKept(size_t keep) {
  std::lock_guard lock(keptMutex);
  while (kept.size() > keep) {
    ev::core::EventParms decref = ev::core::makeEvent(ev::core::kKindDecref, 0, kPluginId);
    decref.data = kept.front();
    sink(&decref, nullptr);
    kept.pop_front();
  }
}

void askParent(uint32_t frame) {
  char packet[32] = {};
  // The tag's bits 20..27 route the reply back here; the frame number rides
  // in the bits the core leaves to the plug-in.
  const DvrParentPacketHeader header = {sizeof packet, dvr_parent_tag(kPluginId, frame & 0xFFFFFu), 1, 0};
  std::memcpy(packet, &header, sizeof header);
  std::memcpy(packet + sizeof header, &frame, sizeof frame);
  ev::core::EventParms request = ev::core::makeEvent(ev::core::kKindIpc, 0, kPluginId);
  request.length = sizeof packet;
  request.data = packet;
  sink(&request, nullptr);
}

void cryptoRoundTrip() {
  char buffer[64] = "recorder secret";
  ev::core::EventParms request = ev::core::makeEvent(ev::core::kKindCrypto, 2, kPluginId);
  request.length = sizeof buffer;
  request.data = buffer;
  request.setTailWord(0, static_cast<uint32_t>(std::strlen(buffer)));
  const int encrypted = sink(&request, nullptr);
  const int decrypted = encrypted == 0 ? sink(&request, nullptr) : encrypted;
  const bool ok = decrypted == 0 && std::string(buffer) == "recorder secret";
  sample::postLog(sink, kPluginId, 25,
                  ok ? "crypto round trip through the core: ok"
                     : "crypto round trip through the core failed: " + std::to_string(decrypted));
}

void reportProgress() {
  char line[160];
  std::snprintf(line, sizeof line,
                "recorder progress: routed video %u audio %u, parent replies %u, "
                "searches answered %u",
                videoFrames.load(), audioFrames.load(), replies.load(), searchesAnswered.load());
  sample::postLog(sink, kPluginId, 25, line);
}

}  // namespace

int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = kPluginId;
  info->videoInterest = kInterestConsumesLive | kInterestAnswersSearch;
  info->audioInterest = kInterestConsumesLive;
  info->wantsWorkerThread = 1;
  return 0;
}

int Unload(UnloadIn*, CloseArgs*) { return 0; }

int Open(OpenArgs*, OpenArgs*) {
  cryptoRoundTrip();
  return 0;
}

int Close(CloseArgs*, CloseArgs*) {
  stopSignal.raise();
  releaseKept(0);
  sample::postLog(sink, kPluginId, 25,
                  "recorder got " + std::to_string(videoFrames.load()) + " video and " +
                      std::to_string(audioFrames.load()) + " audio frame(s), " +
                      std::to_string(mediaBytes.load()) + " byte(s), " +
                      std::to_string(replies.load()) + " parent repl(ies), answered " +
                      std::to_string(searchesAnswered.load()) + " search(es)");
  return 0;
}

int OnEvent(const ev::core::EventParms* event) {
  mediaBytes.fetch_add(event->length);
  if (event->kind == ev::core::kKindAudio) {
    audioFrames.fetch_add(1);
    return 0;
  }
  const uint32_t frame = videoFrames.fetch_add(1) + 1;
  if (frame % 100 == 0) askParent(frame);
  if (frame % 50 != 0 || event->data == nullptr) return 0;
  std::lock_guard lock(keptMutex);
  kept.push_back(event->data);
  return 1;  // keeps the payload until the worker releases it
}

// On a search thread of its own. The answer must be posted from this
// thread, with the request's id; the stored flag sends it to the asker only.
int OnSearch(const AsyncEvent* request) {
  char answer[64];
  const int length = std::snprintf(answer, sizeof answer, "%u video frame(s) recorded",
                                   videoFrames.load());
  ev::core::EventParms result = ev::core::makeEvent(
      ev::core::kKindVideo, ev::core::kFlagStored | ev::core::kFlagText, kPluginId);
  result.requestId = request->requestId;
  result.length = static_cast<uint32_t>(length);
  result.data = answer;
  if (sink(&result, nullptr) == 0) searchesAnswered.fetch_add(1);
  return 0;
}

int OnIpcResult(const char*, uint32_t) {
  replies.fetch_add(1);
  return 0;
}

// The worker releases kept payloads after a while, on its own thread, and
// reports about once a second.
int IOCTL(IoctlIn* in, IoctlOut*) {
  if (in->code != kIoctlRunWorker) return 0;
  auto nextReport = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!stopSignal.waitFor(std::chrono::milliseconds(200))) {
    releaseKept(2);
    if (std::chrono::steady_clock::now() < nextReport) continue;
    nextReport += std::chrono::seconds(1);
    reportProgress();
  }
  return 0;
}

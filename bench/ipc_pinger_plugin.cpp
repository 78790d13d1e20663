// A plug-in for the parent-channel benchmark: on its core-provided worker
// thread it sends requests to the parent one at a time, each posted as an
// ipc event and answered through OnIpcResult, and times a run of them.
//
// The benchmark drives it through ipc_pinger_run(), found with
// dlopen(RTLD_NOLOAD) + dlsym once the core has loaded the library.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "dvr/plugin_exports.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPluginIdBits = 0x30u << 16;
// The parent routes a reply by bits 20..27 of its tag.
constexpr uint32_t kTag = kPluginIdBits << 4;
constexpr uint32_t kRequestType = 1;
constexpr uint32_t kReplyType = 1;
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kMaxPacketBytes = 65536;
// A lost reply ends the run instead of hanging the benchmark.
constexpr auto kReplyTimeout = std::chrono::seconds(5);

EventSink sink = nullptr;

// What the worker, the io thread (OnIpcResult), the life-cycle thread
// (Open, Close) and the benchmark's thread share; all under `mutex`.
// `work` wakes the worker, `finished` the benchmark's thread.
struct Shared {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable finished;
  bool open = false;
  bool closing = false;
  uint32_t roundsWanted = 0;  // non-zero while a run is requested
  uint32_t payloadBytes = 0;
  uint64_t awaitedSequence = 0;
  bool replied = false;
  bool replyIntact = false;
  bool runDone = false;
  int64_t runNanoseconds = -1;
} shared;

uint32_t word(const char* bytes, std::size_t index) {
  uint32_t value;
  std::memcpy(&value, bytes + 4 * index, sizeof value);
  return value;
}

uint64_t sequenceOf(const char* packet) {
  uint64_t sequence;
  std::memcpy(&sequence, packet + kHeaderBytes, sizeof sequence);
  return sequence;
}

std::vector<char> makeRequest(uint32_t payloadBytes) {
  std::vector<char> packet(kHeaderBytes + payloadBytes, 'q');
  const uint32_t header[4] = {static_cast<uint32_t>(packet.size()), kTag, kRequestType, 0};
  std::memcpy(packet.data(), header, sizeof header);
  return packet;
}

// One request out and its reply back; false when the core refused the
// request, the reply did not come in time, or it was not our echo.
bool roundTrip(std::vector<char>& request, uint64_t sequence) {
  std::memcpy(request.data() + kHeaderBytes, &sequence, sizeof sequence);
  {
    std::lock_guard lock(shared.mutex);
    shared.awaitedSequence = sequence;
    shared.replied = false;
  }
  ev::core::EventParms event =
      ev::core::makeEvent(ev::core::kKindIpc, ev::core::kFlagLive, kPluginIdBits);
  event.length = static_cast<uint32_t>(request.size());
  event.data = request.data();
  if (sink(&event, nullptr) != 0) return false;
  std::unique_lock lock(shared.mutex);
  const bool answered = shared.work.wait_for(
      lock, kReplyTimeout, [] { return shared.replied || shared.closing; });
  return answered && shared.replied && shared.replyIntact;
}

// Nanoseconds for `rounds` round trips, -1 when one failed.
int64_t timeRounds(uint32_t rounds, uint32_t payloadBytes) {
  std::vector<char> request = makeRequest(payloadBytes);
  const auto start = Clock::now();
  for (uint64_t sequence = 1; sequence <= rounds; ++sequence)
    if (!roundTrip(request, sequence)) return -1;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

void runUntilClosed() {
  std::unique_lock lock(shared.mutex);
  for (;;) {
    shared.work.wait(lock, [] { return shared.closing || (shared.open && shared.roundsWanted); });
    if (shared.closing) return;
    const uint32_t rounds = shared.roundsWanted;
    const uint32_t payloadBytes = shared.payloadBytes;
    lock.unlock();
    const int64_t nanoseconds = timeRounds(rounds, payloadBytes);
    lock.lock();
    shared.roundsWanted = 0;
    shared.runNanoseconds = nanoseconds;
    shared.runDone = true;
    shared.finished.notify_all();
  }
}

}  // namespace

// Runs `rounds` request/reply round trips of packets carrying
// `payloadBytes` (8..65,520) behind the header on the worker thread and
// blocks until they are done. Returns their nanoseconds, or -1 when a
// round trip failed, the plug-in closed, or the size is out of range.
// One caller at a time.
extern "C" __attribute__((visibility("default"))) int64_t ipc_pinger_run(uint32_t rounds,
                                                                         uint32_t payloadBytes) {
  if (rounds == 0 || payloadBytes < sizeof(uint64_t) ||
      payloadBytes > kMaxPacketBytes - kHeaderBytes)
    return -1;
  std::unique_lock lock(shared.mutex);
  shared.roundsWanted = rounds;
  shared.payloadBytes = payloadBytes;
  shared.runDone = false;
  shared.work.notify_one();
  shared.finished.wait(lock, [] { return shared.runDone || shared.closing; });
  return shared.runDone ? shared.runNanoseconds : -1;
}

int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = kPluginIdBits;
  info->wantsWorkerThread = 1;
  return 0;
}

int Unload(UnloadIn*, CloseArgs*) { return 0; }

int Open(OpenArgs*, OpenArgs*) {
  std::lock_guard lock(shared.mutex);
  shared.open = true;
  shared.work.notify_one();
  return 0;
}

int Close(CloseArgs*, CloseArgs*) {
  std::lock_guard lock(shared.mutex);
  shared.closing = true;
  shared.work.notify_one();
  shared.finished.notify_all();
  return 0;
}

int IOCTL(IoctlIn* in, IoctlOut*) {
  if (in->code == kIoctlRunWorker) runUntilClosed();
  return 0;
}

// The view is valid only during this call; only the verdict is kept. The
// worker is woken after the lock is released, so that it does not wake
// only to block on the mutex.
int OnIpcResult(const char* packet, uint32_t length) {
  {
    std::lock_guard lock(shared.mutex);
    shared.replyIntact = length >= kHeaderBytes + sizeof(uint64_t) &&
                         length == kHeaderBytes + shared.payloadBytes &&
                         word(packet, 0) == length && word(packet, 1) == kTag &&
                         word(packet, 2) == kReplyType &&
                         sequenceOf(packet) == shared.awaitedSequence;
    shared.replied = true;
  }
  shared.work.notify_one();
  return 0;
}

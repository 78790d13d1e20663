// A plug-in for the parent-channel benchmark: it sends requests to the
// parent one at a time, each posted as an ipc event and answered through
// OnIpcResult, and times a run of them on its core-provided worker thread.
//
// Two ways to wait for a reply:
//   - the worker posts each request and sleeps until OnIpcResult (on the
//     core's io thread) wakes it: a plug-in thread making a blocking call;
//   - the worker posts the first request and OnIpcResult posts each next
//     one itself, so the request and its reply never leave the io thread:
//     the same socket hops as a bare echo, without thread hand-overs.
// Both are one chain of requests that OnIpcResult continues until its last
// sequence number; waiting per reply is a chain of one, run over and over.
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
// A chain that has made no progress for this long has lost a reply; the
// run ends instead of hanging the benchmark.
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

  // The run the benchmark asked for, and its result.
  uint32_t roundsWanted = 0;  // non-zero while a run is requested
  uint32_t payloadBytes = 0;
  bool chained = false;
  bool runDone = false;
  int64_t runNanoseconds = -1;

  // The chain in flight: requests carry their sequence number in the first
  // payload bytes; OnIpcResult continues the chain up to `lastSequence`.
  std::vector<char> request;
  uint64_t awaitedSequence = 0;
  uint64_t lastSequence = 0;
  uint64_t repliesSeen = 0;
  bool chainEnded = true;  // no chain in flight
  bool chainIntact = false;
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

bool isAwaitedReply(const char* packet, uint32_t length) {
  return length == shared.request.size() && word(packet, 0) == length &&
         word(packet, 1) == kTag && word(packet, 2) == kReplyType &&
         sequenceOf(packet) == shared.awaitedSequence;
}

// Caller holds the mutex. False when the core refused the request.
bool postRequestLocked(uint64_t sequence) {
  std::memcpy(shared.request.data() + kHeaderBytes, &sequence, sizeof sequence);
  shared.awaitedSequence = sequence;
  ev::core::EventParms event =
      ev::core::makeEvent(ev::core::kKindIpc, ev::core::kFlagLive, kPluginIdBits);
  event.length = static_cast<uint32_t>(shared.request.size());
  event.data = shared.request.data();
  return sink(&event, nullptr) == 0;
}

// Waits until OnIpcResult ends the chain. False when the chain broke, made
// no progress for kReplyTimeout, or the plug-in is closing.
bool awaitChainEndLocked(std::unique_lock<std::mutex>& lock) {
  for (uint64_t seen = shared.repliesSeen;;) {
    if (shared.work.wait_for(lock, kReplyTimeout,
                             [] { return shared.chainEnded || shared.closing; }))
      return shared.chainEnded && shared.chainIntact;
    if (shared.repliesSeen == seen) return false;
    seen = shared.repliesSeen;
  }
}

// Posts requests first..last as one chain and waits for its end; false
// when a request was refused or the chain did not end intact.
bool runChainLocked(std::unique_lock<std::mutex>& lock, uint64_t first, uint64_t last) {
  shared.lastSequence = last;
  shared.chainEnded = false;
  const bool intact = postRequestLocked(first) && awaitChainEndLocked(lock);
  shared.chainEnded = true;  // a late reply to a failed chain continues nothing
  return intact;
}

// Nanoseconds of the requested run, -1 when a round trip failed.
int64_t timeRunLocked(std::unique_lock<std::mutex>& lock) {
  const uint64_t rounds = shared.roundsWanted;
  shared.request = makeRequest(shared.payloadBytes);
  const auto start = Clock::now();
  if (shared.chained) {
    if (!runChainLocked(lock, 1, rounds)) return -1;
  } else {
    for (uint64_t sequence = 1; sequence <= rounds; ++sequence)
      if (!runChainLocked(lock, sequence, sequence)) return -1;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

void runUntilClosed() {
  std::unique_lock lock(shared.mutex);
  for (;;) {
    shared.work.wait(lock, [] { return shared.closing || (shared.open && shared.roundsWanted); });
    if (shared.closing) return;
    shared.runNanoseconds = timeRunLocked(lock);
    shared.roundsWanted = 0;
    shared.runDone = true;
    shared.finished.notify_all();
  }
}

}  // namespace

// Runs `rounds` request/reply round trips of packets carrying
// `payloadBytes` (8..65,520) behind the header, each next request posted
// by the worker after it was woken (`chained` 0) or by OnIpcResult
// (`chained` 1), and blocks until they are done. Returns their
// nanoseconds, or -1 when a round trip failed, the plug-in closed, or the
// size is out of range. One caller at a time.
extern "C" __attribute__((visibility("default"))) int64_t ipc_pinger_run(uint32_t rounds,
                                                                         uint32_t payloadBytes,
                                                                         int chained) {
  if (rounds == 0 || payloadBytes < sizeof(uint64_t) ||
      payloadBytes > kMaxPacketBytes - kHeaderBytes)
    return -1;
  std::unique_lock lock(shared.mutex);
  shared.roundsWanted = rounds;
  shared.payloadBytes = payloadBytes;
  shared.chained = chained != 0;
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

// The view is valid only during this call. The worker is woken after the
// lock is released, so that it does not wake only to block on the mutex.
int OnIpcResult(const char* packet, uint32_t length) {
  {
    std::lock_guard lock(shared.mutex);
    ++shared.repliesSeen;
    if (shared.chainEnded) return 0;  // a stray reply after the chain ended
    const bool intact = isAwaitedReply(packet, length);
    if (intact && shared.awaitedSequence < shared.lastSequence &&
        postRequestLocked(shared.awaitedSequence + 1))
      return 0;
    shared.chainIntact = intact && shared.awaitedSequence == shared.lastSequence;
    shared.chainEnded = true;
  }
  shared.work.notify_one();
  return 0;
}

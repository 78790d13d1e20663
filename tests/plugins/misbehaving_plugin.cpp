// Plug-ins that misbehave at stop time, one per MISBEHAVE_* definition, for
// the process tests that run the real core under the stand-in parent. Each
// writes what happened to it on standard error (unbuffered, so the order
// of lines is the order of events), prefixed with its variant name.
//
//   blocking_searcher  asks for a search in Open and serves it itself: its
//                      OnSearch blocks until Close, then lingers 300 ms
//   hoarding_searcher  asks for a search whose replies come back to itself;
//                      it keeps the first reply forever, so the second
//                      waits for a release that never comes
//   worker_no_close    wants a worker thread but exports no Open/Close; its
//                      worker loop would never end
//   closing_logger     a log plug-in with id 8: keeps every line until the
//                      next one arrives, then decrefs it; logs from Close
//   stuck_close        its Close never returns
//   stuck_on_event     queues an alarm for itself in Open; its OnEvent for
//                      it never returns, so the drain of a stop hangs
//   double_decref      keeps one log line and decrefs it twice
//   ipc_flooder        on its worker thread, sends 64 KiB requests to the
//                      parent as fast as they are taken, until Close
//   gated_close        its Close returns once the file "close.gate" exists
//                      in the working folder, so a test can act while the
//                      core is surely closing
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "dvr/plugin_exports.h"

namespace {

using namespace ev::core;

#if defined(MISBEHAVE_BLOCKING_SEARCHER)
constexpr const char* kName = "blocking_searcher";
constexpr uint32_t kId = 0x31;
#elif defined(MISBEHAVE_HOARDING_SEARCHER)
constexpr const char* kName = "hoarding_searcher";
constexpr uint32_t kId = 0x32;
#elif defined(MISBEHAVE_WORKER_NO_CLOSE)
constexpr const char* kName = "worker_no_close";
constexpr uint32_t kId = 0x33;
#elif defined(MISBEHAVE_CLOSING_LOGGER)
constexpr const char* kName = "closing_logger";
constexpr uint32_t kId = 0x08;
#elif defined(MISBEHAVE_STUCK_CLOSE)
constexpr const char* kName = "stuck_close";
constexpr uint32_t kId = 0x35;
#elif defined(MISBEHAVE_STUCK_ON_EVENT)
constexpr const char* kName = "stuck_on_event";
constexpr uint32_t kId = 0x39;
#elif defined(MISBEHAVE_DOUBLE_DECREF)
constexpr const char* kName = "double_decref";
constexpr uint32_t kId = 0x36;
#elif defined(MISBEHAVE_IPC_FLOODER)
constexpr const char* kName = "ipc_flooder";
constexpr uint32_t kId = 0x38;
#elif defined(MISBEHAVE_GATED_CLOSE)
constexpr const char* kName = "gated_close";
constexpr uint32_t kId = 0x37;
#else
#error "define one MISBEHAVE_* variant"
#endif
constexpr uint32_t kSource = kId << 16;

EventSink sink = nullptr;
std::mutex closeMutex;
std::condition_variable closeSignal;
bool closed = false;

void say(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "%s: %s\n", kName, line);
}

[[maybe_unused]] void waitForClose() {
  std::unique_lock lock(closeMutex);
  closeSignal.wait(lock, [] { return closed; });
}

[[maybe_unused]] int decref(void* data) {
  EventParms record = makeEvent(kKindDecref, 0, kSource);
  record.data = data;
  return sink(&record, nullptr);
}

// A search request: no plug-in id in the source, replies addressed to the
// plug-in whose id stands in bits 16..23 of the request id.
[[maybe_unused]] int askForSearch() {
  static char what[] = "last hour";
  EventParms request = makeEvent(kKindAlarm, kFlagLive, 0);
  request.requestId = kSource | 1;
  request.length = sizeof what;
  request.data = what;
  return sink(&request, nullptr);
}

[[maybe_unused]] int postLogLine(const char* text) {
  EventParms record = makeEvent(kKindLog, kFlagLive | kFlagText, kSource);
  record.length = static_cast<uint32_t>(std::strlen(text));
  record.data = const_cast<char*>(text);
  record.setTailWord(0, 50);
  return sink(&record, nullptr);
}

}  // namespace

int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = kSource;
#if defined(MISBEHAVE_WORKER_NO_CLOSE) || defined(MISBEHAVE_IPC_FLOODER)
  info->wantsWorkerThread = 1;
#elif defined(MISBEHAVE_CLOSING_LOGGER) || defined(MISBEHAVE_DOUBLE_DECREF)
  info->logInterest = kInterestConsumesLive;
#elif defined(MISBEHAVE_STUCK_ON_EVENT)
  info->alarmInterest = kInterestConsumesLive;
#endif
  return 0;
}

int Unload(UnloadIn*, CloseArgs*) {
  say("Unload");
  return 0;
}

#if !defined(MISBEHAVE_WORKER_NO_CLOSE)
int Open(OpenArgs*, OpenArgs*) {
#if defined(MISBEHAVE_BLOCKING_SEARCHER) || defined(MISBEHAVE_HOARDING_SEARCHER)
  say("search request: %d", askForSearch());
#endif
#if defined(MISBEHAVE_STUCK_ON_EVENT)
  static char text[] = "stuck alarm";
  EventParms alarm = makeEvent(kKindAlarm, kFlagLive, kSource);
  alarm.length = sizeof text;
  alarm.data = text;
  say("alarm queued: %d", sink(&alarm, nullptr));
#endif
  return 0;
}

int Close(CloseArgs*, CloseArgs*) {
  say("Close");
#if defined(MISBEHAVE_STUCK_CLOSE)
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
#if defined(MISBEHAVE_GATED_CLOSE)
  while (access("close.gate", F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
#if defined(MISBEHAVE_CLOSING_LOGGER)
  say("log from Close: %d", postLogLine("closing_logger closes"));
#endif
  {
    std::lock_guard lock(closeMutex);
    closed = true;
  }
  closeSignal.notify_all();
  return 0;
}
#endif

#if defined(MISBEHAVE_BLOCKING_SEARCHER)
int OnSearch(const AsyncEvent*) {
  say("OnSearch entered");
  waitForClose();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  say("OnSearch returned");
  return 0;
}
#endif

#if defined(MISBEHAVE_STUCK_ON_EVENT)
int OnEvent(const EventParms* event) {
  if (event->source != kSource) return 0;  // the core's memory alarm
  say("OnEvent entered");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
#endif

#if defined(MISBEHAVE_HOARDING_SEARCHER)
int OnSearch(const AsyncEvent* request) {
  char text[] = "one stored alarm";
  EventParms reply = makeEvent(kKindAlarm, kFlagStored, kSource);
  reply.requestId = request->requestId;
  reply.length = sizeof text;
  reply.data = text;
  say("first reply: %d", sink(&reply, nullptr));
  // Waits for a release that never comes, until the stop refuses it.
  say("second reply: %d", sink(&reply, nullptr));
  return 0;
}

int OnEvent(const EventParms* event) {
  return (event->flags & kFlagStored) ? 1 : 0;  // kept forever
}
#endif

#if defined(MISBEHAVE_WORKER_NO_CLOSE)
int IOCTL(IoctlIn* in, IoctlOut*) {
  if (in->code != kIoctlRunWorker) return 0;
  say("worker started");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
#endif

#if defined(MISBEHAVE_CLOSING_LOGGER)
std::atomic<void*> keptLine{nullptr};
std::atomic<int> failedDecrefs{0};

int OnEvent(const EventParms* event) {
  if (event->data == nullptr) return 0;
  if (void* previous = keptLine.exchange(event->data))
    if (decref(previous) != 0) say("decref refused: %d", ++failedDecrefs);
  return 1;
}
#endif

#if defined(MISBEHAVE_DOUBLE_DECREF)
std::atomic<bool> done{false};

int OnEvent(const EventParms* event) {
  if (event->data == nullptr || done.exchange(true)) return 0;
  const int first = decref(event->data);
  say("decref results: %d then %d", first, decref(event->data));
  return 1;  // claims to keep the reference it has just given back
}
#endif

#if defined(MISBEHAVE_IPC_FLOODER)
// One packet as large as the parent stream allows, addressed back to us.
int postLargestRequest() {
  static char packet[65536];
  const uint32_t header[4] = {sizeof packet, kId << 20, 1, 0};
  std::memcpy(packet, header, sizeof header);
  EventParms request = makeEvent(kKindIpc, 0, kSource);
  request.length = sizeof packet;
  request.data = packet;
  return sink(&request, nullptr);
}

int IOCTL(IoctlIn* in, IoctlOut*) {
  if (in->code != kIoctlRunWorker) return 0;
  int accepted = 0;
  int refused = 0;
  std::unique_lock lock(closeMutex);
  while (!closed) {
    lock.unlock();
    const bool taken = postLargestRequest() == 0;
    (taken ? accepted : refused)++;
    lock.lock();
    closeSignal.wait_for(lock, std::chrono::milliseconds(taken ? 5 : 20), [] { return closed; });
  }
  say("requests accepted: %d, refused: %d", accepted, refused);
  return 0;
}
#endif

// The test plug-in: records every call into the registry of the test
// executable and behaves as the test configured it (test_plugin_fixture.h).
// RECORDER_HAS_* definitions choose which entry points this variant exports.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "dvr/plugin_exports.h"
#include "test_plugin_fixture.h"

namespace {

using ev::core::EventParms;

using BehaviourFn = decltype(&dvr_test_behaviour);
using RecordCallFn = decltype(&dvr_test_record_call);
using RegisterSinkFn = decltype(&dvr_test_register_sink);

// Registry functions of the hosting process, when it has them.
struct Registry {
  // Each pointer stays null when the hosting process does not export the symbol, and every use
  // checks it first, so the plug-in still loads and runs outside the test executable.
  BehaviourFn behaviour = nullptr;
  RecordCallFn recordCall = nullptr;
  RegisterSinkFn registerSink = nullptr;
};

// Filled by connectToRegistry at each Load; a lookup that fails leaves its member null.
Registry registry;
TestPluginBehaviour standaloneBehaviour = defaultTestBehaviour();
// Read at every entry point rather than copied, so a test can change a loaded plug-in's behaviour
// between calls; it points either into the registry or at standaloneBehaviour.
TestPluginBehaviour* behaviour = &standaloneBehaviour;
// The last byte is never written, so the zero-initialised global always stays a terminated string.
char ownFileName[256];

// Ends the worker and reader loops.
std::mutex closeMutex;
std::condition_variable closeSignal;
// Load sets this back to false, because the library may stay mapped between tests and a value left
// true would end the next worker or reader loop at once.
bool closed = false;

template <class Fn>
Fn lookUp(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// dladdr on the address of Load gives the path of the library that holds this code, so the name is
// the copied file name, such as CameraPI.so, and not the variant's build name; if dladdr fails the
// name is empty.
void findOwnFileName() {
  Dl_info info{};
  const char* path = "";
  if (dladdr(reinterpret_cast<void*>(&Load), &info) && info.dli_fname) path = info.dli_fname;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  // strncpy pads the rest with zeros, so a shorter name after a reload leaves no tail of the
  // previous one.
  std::strncpy(ownFileName, name, sizeof ownFileName - 1);
}

void connectToRegistry() {
  registry.behaviour = lookUp<BehaviourFn>("dvr_test_behaviour");
  registry.recordCall = lookUp<RecordCallFn>("dvr_test_record_call");
  registry.registerSink = lookUp<RegisterSinkFn>("dvr_test_register_sink");
  // The registry keys behaviours by file name, so this must run after findOwnFileName.
  behaviour = registry.behaviour ? registry.behaviour(ownFileName) : &standaloneBehaviour;
}

// Records the call, then lets the test act inside it.
void record(const char* call, const void* in, uint32_t inBytes, const void* out = nullptr,
            uint32_t outBytes = 0, const void* payload = nullptr, uint32_t payloadBytes = 0) {
  if (registry.recordCall)
    registry.recordCall(ownFileName, call, in, inBytes, out, outBytes, payload, payloadBytes);
  // The hook runs after the record is appended, so a test waiting for this call already sees it
  // when the hook acts.
  if (behaviour->hook) behaviour->hook(ownFileName, call, in, behaviour->hookContext);
}

void registerSink(EventSink sink) {
  if (registry.registerSink) registry.registerSink(ownFileName, sink);
}

void fillInfo(PluginInfo* info) {
  const TestPluginBehaviour& b = *behaviour;
  info->pluginId = b.pluginId;
  info->videoInterest = b.videoInterest;
  info->audioInterest = b.audioInterest;
  info->alarmInterest = b.alarmInterest;
  info->ptzInterest = b.ptzInterest;
  info->serialInterest = b.serialInterest;
  info->watchdogInterest = b.watchdogInterest;
  info->logInterest = b.logInterest;
  info->reservedInterest = b.reservedInterest;
  info->posInterest = b.posInterest;
  info->analyticInterest = b.analyticInterest;
  info->wantsWorkerThread = b.wantsWorkerThread;
  info->wantsAsyncReader = b.wantsAsyncReader;
  info->wantsWrite = b.wantsWrite;
}

// The lock is released before recording, so a hook run by record can take closeMutex, for example
// through Close, without deadlocking.
[[maybe_unused]] void waitUntilClosed(const char* exitCall) {
  {
    std::unique_lock lock(closeMutex);
    closeSignal.wait(lock, [] { return closed; });
  }
  record(exitCall, nullptr, 0);
}

}  // namespace

// The loader may keep this library mapped between tests, so Load starts
// from scratch.
int Load(LoadIn* in, PluginInfo* info) {
  findOwnFileName();
  connectToRegistry();
  {
    std::lock_guard lock(closeMutex);
    closed = false;
  }
  // Load records directly instead of through record(), so the PluginInfo is captured before
  // fillInfo overwrites it and the hook runs only after it has been filled.
  if (registry.recordCall) {
    registry.recordCall(ownFileName, "Load", in, sizeof *in, info, sizeof *info, in->machineId,
                        in->machineIdLength);
  }
  fillInfo(info);
  // A failed Load never registers the sink, so dvr_test_post for this file returns -1.
  if (behaviour->loadResult == 0) registerSink(in->eventSink);
  if (behaviour->hook) behaviour->hook(ownFileName, "Load", in, behaviour->hookContext);
  return behaviour->loadResult;
}

#ifdef RECORDER_HAS_UNLOAD
int Unload(UnloadIn* in, CloseArgs* out) {
  // The sink is forgotten before recording, so a hook or test reacting to "Unload" can no longer
  // post through it.
  registerSink(nullptr);
  record("Unload", in, sizeof *in, out, sizeof *out);
  return 0;
}
#endif

#ifdef RECORDER_HAS_OPEN_CLOSE
int Open(OpenArgs* in, OpenArgs* out) {
  record("Open", in, sizeof *in, out, sizeof *out);
  return 0;
}

int Close(CloseArgs* in, CloseArgs* out) {
  record("Close", in, sizeof *in, out, sizeof *out);
  {
    std::lock_guard lock(closeMutex);
    closed = true;
  }
  // Wakes the worker loop and the reader loop alike, since both wait on this one condition.
  closeSignal.notify_all();
  return 0;
}
#endif

#ifdef RECORDER_HAS_ON_EVENT
int OnEvent(const EventParms* event) {
  record("OnEvent", event, sizeof *event, nullptr, 0, event->data, event->length);
  if (behaviour->onEventDelayUs)
    std::this_thread::sleep_for(std::chrono::microseconds(behaviour->onEventDelayUs));
  return behaviour->onEventResult;
}
#endif

#ifdef RECORDER_HAS_ON_SEARCH
int OnSearch(const AsyncEvent* request) {
  record("OnSearch", request, sizeof *request, nullptr, 0, request->data, request->length);
  return 0;
}
#endif

#ifdef RECORDER_HAS_ON_IPC_RESULT
int OnIpcResult(const char* packet, uint32_t length) {
  record("OnIpcResult", nullptr, 0, nullptr, 0, packet, length);
  return 0;
}
#endif

#ifdef RECORDER_HAS_READ
int Read(ReadIn* in, void*) {
  // Decided before recording: only a Read with no payload, zero length and request id 0 blocks; a
  // search Read returns at once.
  const bool readerLoop = in->payload == nullptr && in->payloadLength == 0 && in->requestId == 0;
  record("Read", in, sizeof *in, nullptr, 0, in->payload, in->payloadLength);
  if (readerLoop) waitUntilClosed("reader.exit");
  return 0;
}
#endif

#ifdef RECORDER_HAS_WRITE
int Write(WriteIn* in, WriteOut* out) {
  record("Write", in, sizeof *in, out, sizeof *out, in->data, in->length);
  out->answer = behaviour->writeAnswer;
  return 0;
}
#endif

#ifdef RECORDER_HAS_IOCTL
int IOCTL(IoctlIn* in, IoctlOut* out) {
  // Only these two codes have a payload that is recorded; for every other code the payload is
  // logged as absent even if the pointer is set.
  const bool carriesPayload = in->code == kIoctlConfigEvent || in->code == kIoctlIpcReply;
  record("IOCTL", in, sizeof *in, out, sizeof *out, carriesPayload ? in->payload : nullptr,
         carriesPayload ? in->payloadLength : 0);
  // The worker loop returns without setting out->answer; only the other codes answer ioctlAnswer.
  if (in->code == kIoctlRunWorker) {
    waitUntilClosed("worker.exit");
    return 0;
  }
  out->answer = behaviour->ioctlAnswer;
  return 0;
}
#endif

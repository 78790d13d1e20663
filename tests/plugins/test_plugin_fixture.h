// Test plug-ins and the registry that steers and watches them.
//
// One source, recorder_plugin.cpp, is built into several plug-in libraries
// in ${CMAKE_BINARY_DIR}/tests/plugins (DVR_TEST_PLUGIN_DIR), which differ
// only in the entry points they export:
//
//   variant      Load Unload Open/Close OnEvent OnSearch OnIpcResult Read Write IOCTL
//   full          x     x        x        x        x         x        x    x     x
//   no_unload     x
//   no_open       x     x
//   write_only    x     x        x                                         x     x
//   ioctl_only    x     x        x                                               x
//   reader        x     x        x                                    x          x
//   bare          x     x        x
//
// plus not_a_library.so, a text file the loader refuses.
//
// Using them: link the test executable with dvr_test_plugin_registry (one
// object file, linked whole as soon as the test calls a dvrtest:: helper;
// test executables export their symbols, see dvr_add_test) and copy a variant
// under the name the test needs with installPlugin(), e.g. full.so to
// <tmp>/plugins/CameraPI.so. Always copy into a fresh TempDir: the loader
// shares one instance per path, and two names linked to one file are one
// library.
//
// How a plug-in behaves: at Load it looks up dvr_test_behaviour() and the
// registry's record functions with dlsym(RTLD_DEFAULT), and its own file
// name with dladdr, so it also loads in a process without the registry (it
// then behaves as defaultTestBehaviour() and records nothing). It keeps the
// pointer to its TestPluginBehaviour and reads it at every call, so a test
// may change the behaviour of a loaded plug-in while no call is running.
//   Load        records "Load" (LoadIn as received, PluginInfo as pre-filled
//               by the host, machine id text as payload); copies pluginId,
//               the ten interest words and the three wants* bytes into
//               PluginInfo; returns loadResult. On success it registers the
//               event sink it got, for post().
//   Open        records "Open" (in and out OpenArgs).
//   Close       records "Close" (in and out CloseArgs), then ends the worker
//               and reader loops.
//   Unload      records "Unload" (UnloadIn, CloseArgs out); forgets its sink.
//   OnEvent     records "OnEvent" (the event record, payload); sleeps
//               onEventDelayUs; returns onEventResult.
//   Write       records "Write" (WriteIn, WriteOut, payload); answers
//               writeAnswer.
//   OnSearch    records "OnSearch" (the AsyncEvent, payload).
//   OnIpcResult records "OnIpcResult" (payload = the packet).
//   Read        records "Read" (ReadIn; payload for searches). A Read with no
//               payload and request id 0 is the reader loop: it blocks until
//               Close, then records "reader.exit".
//   IOCTL       records "IOCTL" (IoctlIn, IoctlOut; payload for codes 2 and
//               4). Code 1 is the worker loop: it blocks until Close, then
//               records "worker.exit". Other codes answer ioctlAnswer.
// Every entry point calls behaviour.hook (when set) after recording and
// before sleeping, blocking or returning, on the calling thread; tests use
// it to post events from inside a call. A plug-in asking for a worker thread
// must be opened and closed, or Unload waits for the worker forever.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dvr/plugin_api.h"

extern "C" {

// Called by a test plug-in from inside each entry point; `in` is the input
// record (or null).
typedef void (*TestPluginHook)(const char* fileName, const char* call, const void* in,
                               void* context);

struct TestPluginBehaviour {
  int32_t loadResult;  // Load's result: non-zero fails the load
  uint32_t pluginId;
  uint32_t videoInterest;
  uint32_t audioInterest;
  uint32_t alarmInterest;
  uint32_t ptzInterest;
  uint32_t serialInterest;
  uint32_t watchdogInterest;
  uint32_t logInterest;
  uint32_t reservedInterest;
  uint32_t posInterest;
  uint32_t analyticInterest;
  uint8_t wantsWorkerThread;
  uint8_t wantsAsyncReader;
  uint8_t wantsWrite;
  int32_t onEventResult;    // non-zero: OnEvent keeps the payload
  uint32_t onEventDelayUs;  // OnEvent sleeps this long
  uint32_t ioctlAnswer;     // IoctlOut answer for codes other than 1
  uint32_t writeAnswer;     // WriteOut answer
  TestPluginHook hook;
  void* hookContext;
};

// Defined by the registry (in the test executable); looked up by plug-ins.
// The behaviour of a plug-in file name; created with defaults on first use,
// never freed, never moved.
TestPluginBehaviour* dvr_test_behaviour(const char* fileName);
// Appends one call to the log: copies of the input record, the output
// record as the plug-in received it, and the payload (each may be null).
void dvr_test_record_call(const char* fileName, const char* call, const void* in,
                          uint32_t inBytes, const void* out, uint32_t outBytes,
                          const void* payload, uint32_t payloadBytes);
// The same for a call that has only an input record.
void dvr_test_record(const char* fileName, const char* call, const void* record, uint32_t bytes);
// The event sink a loaded plug-in got in LoadIn; null when it unloads.
void dvr_test_register_sink(const char* fileName, EventSink sink);
// Posts through the sink registered by fileName; -1 when there is none.
int dvr_test_post(const char* fileName, ev::core::EventParms* event);

}  // extern "C"

// A plug-in id word: id in bits 16..23.
constexpr uint32_t testPluginId(uint32_t id) { return id << 16; }

// Loads with no id, interests or threads; OnEvent returns 0 at once.
constexpr TestPluginBehaviour defaultTestBehaviour() {
  TestPluginBehaviour b{};
  b.pluginId = ev::core::kCoreSource;
  return b;
}

namespace dvrtest {

struct CallRecord {
  std::string file;
  std::string call;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  std::string payload;

  // The input or output record read as T; zero-filled past the recorded
  // bytes.
  template <class T>
  T inAs() const { return bytesAs<T>(in); }
  template <class T>
  T outAs() const { return bytesAs<T>(out); }

 private:
  template <class T>
  static T bytesAs(const std::vector<uint8_t>& bytes) {
    T value;
    std::memset(&value, 0, sizeof value);
    if (!bytes.empty())
      std::memcpy(&value, bytes.data(), bytes.size() < sizeof value ? bytes.size() : sizeof value);
    return value;
  }
};

// The behaviour of `fileName`; the reference stays valid for the process.
TestPluginBehaviour& behaviour(const std::string& fileName);
// Every behaviour back to defaultTestBehaviour(), and the call log emptied.
void resetFixture();

// The call log, in the order the calls were recorded (all threads).
std::vector<CallRecord> calls();
std::vector<CallRecord> callsOf(const std::string& fileName);
std::vector<std::string> callNames(const std::string& fileName);
void clearCalls();
// Waits until `fileName` has recorded `call`; false on timeout.
bool waitForCall(const std::string& fileName, const std::string& call,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Posts through the event sink that `fileName` got at Load.
int post(const std::string& fileName, ev::core::EventParms& event);

// A built variant, e.g. variantPath("full").
std::filesystem::path variantPath(const std::string& variant);
// Copies a variant to folder/fileName (creating folder); returns the path.
std::filesystem::path installPlugin(const std::string& variant,
                                    const std::filesystem::path& folder,
                                    const std::string& fileName);

// A fresh folder under the system temp directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace dvrtest

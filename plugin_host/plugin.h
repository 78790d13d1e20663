// The core's object for one plug-in library.
//
// Owned through std::shared_ptr by the core's plug-in lists. The entry-point
// pointers change only in the life-cycle steps (CreateAndLoad, Open, Close,
// Unload), which run on the core's life-cycle thread; OnEvent runs on the
// dispatch thread (and, for the log plug-in, on threads that log), OnSearch
// on search threads and OnIpcResult on the io thread. The life cycle
// guarantees that dispatch runs only between Open and Close. Parent replies
// keep arriving until Unload, so OnIpcResult and close_handle() share
// `replyMutex_`: the library is never closed under a reply in flight.
// Search threads are detached and may still run when the plug-in closes:
// they read the search entry points under `searchMutex_` and count
// themselves in `searchesRunning_`, and Unload waits for that count to
// reach zero before the library goes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "dvr/plugin_api.h"

// Thin wrapper over the dynamic loader.
class dlloader {
 public:
  static void* load(const char* path);  // RTLD_NOW; null on failure
  static void* sym(void* handle, const char* name);
  static void close(void* handle);
  static int32_t error();  // load code of a library that cannot be opened
  static std::string errmsg();
};

class Plugin {
 public:
  // Load codes and messages of failed loads and opens.
  static constexpr int32_t kLoadCodeLibrary = 83;  // ELIBACC on the target
  static constexpr int32_t kLoadCodeMissingEntry = -101;
  static constexpr int32_t kOpenCodeMissingEntry = -102;
  // A privileged core refused the file: someone else could have replaced
  // it (plugin_file.h). The message says which part, and why.
  static constexpr int32_t kLoadCodeUnsafeFile = 13;  // EACCES

  // Never returns null; a failed load is an object without a library.
  static std::shared_ptr<Plugin> CreateAndLoad(const std::string& path, EventSink sink,
                                               std::string_view machineId);

  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  ~Plugin();  // Close(), then Unload()

  void Open();
  void Close();
  // Joins the threads, waits for the search threads, calls Unload and
  // closes the library; the steps below are also callable one by one.
  void Unload();
  void close_handle();
  void joinReaderThread();
  void joinWorkerThread();
  // Returns once no search thread is inside OnSearch or Read.
  void waitForSearches();

  // True when the plug-in keeps a reference on the event's payload. Through
  // OnEvent, else (config kind exactly) IOCTL code 2, else Write when the
  // plug-in wants it; a plug-in that is not open receives nothing.
  bool OnEvent(const ev::core::EventParms& event);
  void OnSearch(const AsyncEvent& request);
  void OnIpcResult(std::string_view packet);
  // Each thread is started at most once per plug-in and joined only by
  // Unload(), reader first; the plug-in must end both loops when Closed.
  // A worker is never started for a plug-in without Open/Close: nothing
  // could ever tell its loop to end, and Unload would wait forever.
  enum class WorkerStart { NotWanted, Started, RefusedWithoutClose };
  WorkerStart ProvideWorkerThreadIf();
  void StartAsyncReaderIf();

  // Whether the event is to be delivered to this plug-in.
  bool consumerMatch(const ev::core::EventParms& event) const;
  // Exports OnSearch, or Read with wantsAsyncReader and a search interest bit.
  bool canServeSearches() const;

  bool hasLibrary() const { return handle_ != nullptr; }
  const PluginInfo& info() const { return info_; }
  // Load wrote beyond the record's size.
  bool infoWrittenPastSize() const;
  uint32_t pluginId() const { return info_.pluginId; }
  // Plug-in id bits 16..23 (0 for a plug-in without id).
  uint32_t idBits() const { return ev::core::pluginIdOf(info_.pluginId); }
  // Carries plug-in id `id` (a plug-in without an id carries none).
  bool hasId(uint32_t id) const {
    return info_.pluginId != ev::core::kCoreSource && idBits() == id;
  }
  // Two plug-ins clash when neither has an id, or both carry the same one.
  bool sameIdentityAs(const Plugin& other) const {
    const bool noId = pluginId() == ev::core::kCoreSource;
    const bool otherNoId = other.pluginId() == ev::core::kCoreSource;
    if (noId || otherNoId) return noId && otherNoId;
    return idBits() == other.idBits();
  }
  // Reference holder id used for payload references (0 for no id).
  uint32_t holderId() const { return ev::core::holderOf(info_.pluginId); }
  const std::string& fileName() const { return fileName_; }
  // File name before the first ".", e.g. "LogPI" for "LogPI.so".
  std::string_view displayName() const;
  int32_t loadCode() const { return loadCode_; }
  int32_t openCode() const { return openCode_; }
  int64_t loadTimeNs() const { return loadTimeNs_; }
  int64_t openTimeNs() const { return openTimeNs_; }
  const std::string& errorMessage() const { return errorMessage_; }

 private:
  explicit Plugin(void* handle, std::string fileName);

  void callLoad(EventSink sink, std::string_view machineId);
  // Open, Close, OnEvent, OnSearch, Read and Write: what Close forgets.
  void forgetRunTimeEntryPoints();
  bool deliverConfigThroughIoctl(const ev::core::EventParms& event);
  bool deliverThroughWrite(const ev::core::EventParms& event);

  void* handle_ = nullptr;
  LoadFn load_ = nullptr;
  UnloadFn unload_ = nullptr;
  OpenFn open_ = nullptr;
  CloseFn close_ = nullptr;
  OnIpcResultFn onIpcResult_ = nullptr;
  OnEventFn onEvent_ = nullptr;
  OnSearchFn onSearch_ = nullptr;
  ReadFn read_ = nullptr;
  WriteFn write_ = nullptr;
  IoctlFn ioctl_ = nullptr;
  std::thread worker_;
  std::thread asyncReader_;
  // Load writes the record; the slack after it takes the writes of a
  // plug-in built against a longer record instead of the members below,
  // and keeps its pattern until something writes there.
  static constexpr std::size_t kInfoSlackBytes = 64;
  static constexpr uint8_t kInfoSlackPattern = 0xA5;
  struct InfoArea {
    PluginInfo record{};
    uint8_t slack[kInfoSlackBytes];
  };
  InfoArea infoArea_;
  PluginInfo& info_ = infoArea_.record;
  std::string fileName_;
  int32_t loadCode_ = 0;
  int32_t openCode_ = 0;
  int64_t loadTimeNs_ = 0;
  int64_t openTimeNs_ = 0;
  std::string errorMessage_;
  std::mutex replyMutex_;
  // Guards onSearch_ and read_ against Close, and the count of search
  // threads inside the plug-in.
  mutable std::mutex searchMutex_;
  std::condition_variable searchesDone_;
  unsigned searchesRunning_ = 0;
};

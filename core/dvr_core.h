// DvrCore: the single core object of the process.
//
// main() constructs it, publishes it for GetCore(), calls Init() and Run()
// and destroys it. It owns everything else: the io context with the parent
// socket and the memory timer, the dispatch queue, the plug-in lists, the
// search handler, the per-module log levels and names, and the settings.
//
// Threads: the main thread runs start-up, the life-cycle passes and then
// the dispatch loop; the io thread runs the io context (signals, parent
// socket, memory check); plug-in and search threads post events through
// eventReceiver() at any time.
//
// Nothing the core does on behalf of a plug-in throws into the plug-in's C
// frame: eventReceiver and the io thread catch everything, and a failure
// is a non-zero result. A stop in a process that called Run is bounded
// call by call: a drain that makes progress runs to its end, but when one
// call into a plug-in has not returned for 10 s the stop watchdog names it
// and ends the process with status 3.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <utility>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "dvr/event.h"
#include "dvr/plugin_api.h"
#include "coarse_clock.h"
#include "event_queue.h"
#include "gop_tracker.h"
#include "log_level.h"
#include "memory_figures.h"
#include "once_per_minute.h"
#include "packet_reader.h"
#include "plugin.h"
#include "plugin_list.h"
#include "search_handler.h"
#include "single_slot_allocator.h"
#include "stop_watchdog.h"

class DvrCore {
 public:
  using EventParms = ev::core::EventParms;
  using SteadyTime = std::chrono::steady_clock::time_point;

  static constexpr std::string_view conffn = "core.xml";
  static constexpr std::string_view kVersion = "26.2.3.0";

  explicit DvrCore(std::string executablePath);
  ~DvrCore();
  DvrCore(const DvrCore&) = delete;
  DvrCore& operator=(const DvrCore&) = delete;

  // ---- start-up, main loop, shutdown ----
  bool Init(int descriptor);
  void Run();
  // Any thread, any number of times.
  void Stop();
  bool stopping() const { return stopping_.load(); }

  // ---- intake: any thread; never blocks on consumers (search replies
  // wait for their previous reply to be released) ----
  // Refuses with 1 once the core is being destroyed, and for anything that
  // throws inside the core.
  static int eventReceiver(EventParms* event, void* context) noexcept;
  int32_t pluginEvent(EventParms& event);
  int32_t queueEvent(EventParms& event);
  int32_t logLevel(unsigned id) const;
  int32_t logLevel(const EventParms& event) const;

  // ---- payload references: any thread, atomic ----
  void incRef(const void* data, unsigned holder);
  // 1, and nothing released, for a pointer that is not a live event buffer
  // or a holder that holds no reference.
  int decRef(const void* data, unsigned holder);

  // ---- logging: any thread; console lines serialised by printMutex_ ----
  int32_t myLogMessage(LogLevel level, std::string_view text);
  bool print(const EventParms& event);
  void print(uint32_t moduleId, uint32_t level, std::string_view text);

  // ---- dispatch: the thread that runs the core, until stopped and drained ----
  void dispatchEvents();

  // ---- plug-in life cycle: the thread that runs the core, before and
  // after dispatch ----
  static std::vector<std::string> getPiFiles(const std::string& baseDir);
  void loadPlugins();
  void warnIfInfoOverrun(const Plugin& plugin);
  void openPlugins();
  void closePlugins();
  void unloadPlugins();

  // ---- parent channel: the io thread, except ipcRequest (any thread) ----
  int32_t ipcRequest(const EventParms& event);
  // Counts `bytes` as waiting for the parent, unless that would pass
  // kMaxIpcQueuedBytes.
  bool reserveIpcQueueBytes(uint32_t bytes);
  enum class IpcWrite { Done, OverCap, NoMemory, Failed };
  IpcWrite writeOrQueueIpc(std::string_view packets);
  void kickIpcSend();
  void ipcSend();
  void ipcPostRead();
  void ipcReadComplete(const boost::system::error_code& ec, std::size_t bytes);

  // ---- configuration and status: the thread that runs the core ----
  void loadConfig();
  void postConfig();
  void updateConfig(const EventParms& event);

  // ---- resource guard: memCheck, throttle and their alarms on the io
  // thread; dropAudioVideoIf on any posting thread ----
  // Re-arms its timer whatever the measuring runs into.
  void memCheck(const boost::system::error_code& ec);
  void measureMemory(SteadyTime now);
  uint32_t residentReading();
  void throttle(bool low);
  void memAlarm();
  int32_t dropAudioVideoIf(const EventParms& event);

  // ---- search: the requesting thread; starts detached search threads ----
  enum class SearchIntake {
    NotASearch,  // the intake goes on with the record
    Consumed,    // a search request, taken
    Refused,     // a search request that could not be copied or started
  };
  SearchIntake searchRequest(const EventParms& event);

  // ---- crypto: the requesting thread ----
  int32_t handleCrypto(EventParms& event) const;

  // ---- read-only views for status, tests and tools ----
  const std::string& machineId() const { return machineId_; }
  const std::string& executablePath() const { return executablePath_; }
  const std::string& productFamily() const { return productFamily_; }
  const std::string& productVersion() const { return productVersion_; }
  bool throttlingEnabled() const { return throttlingEnabled_; }
  uint16_t maxGopLen() const { return maxGopLen_; }
  // Name and version the parent sent (empty until it does).
  std::pair<std::string, std::string> parentInfo() const;
  bool background() const { return background_; }
  PluginList::Snapshot openList() const { return openList_.snapshot(); }
  const std::vector<std::shared_ptr<Plugin>>& failedPlugins() const { return failedList_; }
  std::string moduleName(unsigned id) const;
  std::size_t queuedEvents();

 private:
  friend class DvrCoreTestPeer;

  struct IpcSendItem {
    char* bytes;
    std::size_t length;
  };

  void adoptParentSocket(int descriptor);
  void runIoContext();
  void deliverLineToLogPlugin(const EventParms& event);
  void endLogPluginDeliveries();
  void closeAndUnloadLogPlugin();
  // The thread running the core enters a call into `plugin` (or a wait
  // for it); the stop watchdog bounds each such step.
  void enterStep(const Plugin* plugin, const char* call) noexcept;
  void reportStuckStop();
  void deliver(const EventParms& event, const PluginList::Snapshot& plugins, uint64_t& logTimeUs);
  // decRef for a reference the core knows is held on a live buffer (its
  // own, or one it took for a handler): the table of live buffers is not
  // asked.
  int releaseHeld(const void* data, unsigned holder);
  bool takeParentIdentity(unsigned int parentUid);
  void applyParentInfo(std::string_view payload);
  void routeParentReply(std::string_view packet);
  void handleParentPacket(std::string_view packet);
  // In a catch block: logs the exception a plug-in threw out of `call`, at
  // most once a minute per plug-in.
  void reportPluginException(const Plugin& plugin, const char* call) noexcept;
  void parentGone();
  std::string holderName(unsigned holder, const PluginList::Snapshot& plugins) const;
  std::string sourceName(uint32_t source, const PluginList::Snapshot& plugins) const;

  // Declared in construction order; destroyed in reverse. The watchdog is
  // disarmed at the end of the destructor's body, once the log plug-in is
  // closed and unloaded.
  StopWatchdog stopWatchdog_;
  // Set by Run: only a running process bounds its stop.
  std::atomic<bool> boundStop_{false};
  // What the thread running the core is busy with, for the line that
  // names a stuck plug-in. Written by that thread, read by the watchdog.
  std::atomic<const Plugin*> busyPlugin_{nullptr};
  std::atomic<const char*> busyCall_{"draining the event queue"};
  std::shared_ptr<Plugin> logPlugin_;
  // Lines handed to the log plug-in directly (after Stop) go one at a
  // time, and never once its Close has begun.
  std::mutex logDeliveryMutex_;
  bool logPluginClosed_ = false;  // guarded by logDeliveryMutex_
  PluginList openList_;
  std::vector<std::shared_ptr<Plugin>> failedList_;
  // Written only by loadPlugins, before the io thread routes replies.
  std::unordered_map<unsigned, std::string> moduleNames_;
  // The memory of the one pending request for the io thread to start
  // writing the send queue (one is posted only when the queue leaves
  // empty, and gives its memory back before it runs). Outlives io_, which
  // frees a request it never ran.
  SingleSlot ipcKickSlot_;
  boost::asio::io_context io_;
  boost::asio::steady_timer memTimer_;
  bool memTimerPending_ = false;
  OncePerMinute memCheckFailureLog_;
  // Indexed by plug-in id (0 for a plug-in without one).
  std::array<OncePerMinute, 256> pluginExceptionLog_;
  boost::asio::generic::stream_protocol::socket ipcSocket_;
  // Mirrors whether the socket is open, for intake threads that must not
  // touch the socket object itself.
  std::atomic<bool> ipcOpen_{false};
  // Guards the socket's writes, its close and ipcSendQueue_.
  std::mutex ipcWriteMutex_;
  std::deque<IpcSendItem> ipcSendQueue_;
  // A parent that stops reading must not make the core hoard requests:
  // past 4 MiB waiting (about a minute of a busy recorder's requests),
  // new ones are refused. Counts from intake until the write completes.
  static constexpr uint32_t kMaxIpcQueuedBytes = 4u << 20;
  std::atomic<uint32_t> ipcQueuedBytes_{0};
  OncePerMinute ipcCapLog_;
  // A plug-in that sends a malformed request in a loop is told once a
  // minute; indexed by the id in the request's source word.
  std::array<OncePerMinute, 256> ipcMalformedLog_;
  ipc::PacketReader ipcReader_;
  std::condition_variable queueCv_;
  std::mutex queueMutex_;
  // Set by every push, cleared when the dispatcher takes the queue: what a
  // spinning dispatcher watches without the lock. A cache line away from
  // the mutex, so the watching does not take the mutex's line from
  // posters (padding, not alignas: the class stays allocatable anywhere).
  char awayFromQueueMutex_[64] = {};
  std::atomic<bool> queueHasRecords_{false};
  // Under queueMutex_: posters wake the dispatcher only when it sleeps.
  bool dispatcherSleeps_ = false;
  // Under queueMutex_: payload bytes in queue_. Past half a typical
  // second-level cache of them, posters yield to the dispatcher.
  std::size_t queuedPayloadBytes_ = 0;
  static constexpr std::size_t kPayloadBytesBeforeYield = 1u << 20;
  // Held while core.xml is written; never together with queueMutex_.
  std::mutex configSaveMutex_;
  EventQueue queue_;
  GopTracker gopTable_;
  SearchHandler search_;
  OncePerMinute searchCapLog_;

  std::string machineId_;
  std::string executablePath_;
  std::string productFamily_ = "varrelVision";
  std::string productVersion_ = std::string(kVersion);
  mutable std::mutex parentMutex_;  // guards the two parent strings
  std::string parentFilename_;
  std::string parentVersion_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> destroying_{false};
  bool throttlingEnabled_ = true;
  // One byte written by the io thread and read by intake threads without a
  // lock: an intake may act on the previous reading for one event.
  std::atomic<bool> throttled_{false};
  std::atomic<bool> background_{false};
  bool colourOutput_ = true;
  uint16_t maxGopLen_ = 1050;
  // Touched only on the io thread (the memory check and its alarms).
  SteadyTime lowMemorySince_ = SteadyTime::max();
  struct MemoryCheckState {
    bool started = false;
    uint64_t memoryLimit = 0;
    uint64_t stackLimit = 0;
    SteadyTime lastCheck;
    int64_t lastWallMs = 0;  // wall clock, read as the console reads it
  } memCheckState_;
  // Slots are aligned words written in one store; the log filter reads them
  // from any thread without a lock.
  std::array<std::atomic<int32_t>, 256> moduleLogLevels_;
  std::mutex printMutex_;
  // Times the once-a-minute report, read after every event; tests put a
  // clock of their own here.
  SteadyTime (*reportClock_)() = &coarseSteadyNow;
  // What the memory check reads; tests put readings of their own here to
  // walk the throttling cycle without waiting minutes or filling memory.
  struct GuardReadings {
    SteadyTime (*clock)() = &std::chrono::steady_clock::now;
    uint32_t (*resident)() = &getHeapAlloc;
    uint64_t (*machineRam)() = &totalMachineRam;
  } guardReadings_;
};

// The process's core object; set by main right after construction.
DvrCore* GetCore();
void SetCore(DvrCore* core);

// Real user id of the parent process; nullopt when it cannot be read.
std::optional<unsigned int> GetParentUid();
// User id of the peer of the local socket `descriptor`; nullopt when the
// descriptor is no such socket.
std::optional<unsigned int> PeerUid(int descriptor);

/*
 * Runs the life cycle of one plug-in library. CreateAndLoad vets and opens the file, resolves Load
 * and Unload, and calls Load to fill the PluginInfo record. Open resolves the run-time entry
 * points and may start the reader thread; Close and Unload undo these steps. Every call into the
 * library passes records stamped with their own size and a version. Events go to OnEvent, else
 * IOCTL for config events, else Write. Searches and parent replies are guarded by searchMutex_ and
 * replyMutex_.
 */
#include "plugin.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "elf_check.h"
#include "plugin_file.h"

namespace {

using ev::core::EventParms;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRecordVersion = 1;
constexpr uint32_t kLoadInVersion = 4;

int64_t nanosSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// Entry points are plain C functions; the loader hands them out as void*.
template <class Fn>
Fn resolve(void* handle, const char* name) {
  // A null handle yields a null entry point, so the callers' null checks cover a library that is
  // already closed.
  return handle ? reinterpret_cast<Fn>(dlloader::sym(handle, name)) : nullptr;
}

std::string fileNameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Each record carries its byte size and the record version, so the library can tell which layout
// it was handed. The remaining fields start at zero.
OpenArgs makeOpenArgs() { return OpenArgs{sizeof(OpenArgs), kRecordVersion, 0, 0}; }
CloseArgs makeCloseArgs() { return CloseArgs{sizeof(CloseArgs), kRecordVersion, 0}; }
UnloadIn makeUnloadIn() { return UnloadIn{sizeof(UnloadIn), kRecordVersion}; }

IoctlIn makeIoctlIn(uint32_t code, uint32_t payloadLength, const void* payload) {
  IoctlIn in{};
  in.size = sizeof(IoctlIn);
  in.version = kRecordVersion;
  in.code = code;
  in.payloadLength = payloadLength;
  in.payload = payload;
  return in;
}

IoctlOut makeIoctlOut(uint32_t code) {
  IoctlOut out{};
  out.size = sizeof(IoctlOut);
  out.version = kRecordVersion;
  out.code = code;
  return out;
}

ReadIn makeReadIn(uint32_t payloadLength, const void* payload, uint32_t requestId) {
  ReadIn in{};
  in.size = sizeof(ReadIn);
  in.version = kRecordVersion;
  // Every Read the host issues is marked async, both the long-running reader and search requests.
  in.async = 1;
  in.payloadLength = payloadLength;
  in.payload = payload;
  in.requestId = requestId;
  return in;
}

// WriteIn carries the event record from its `length` field on, byte for
// byte, so a plug-in reads the same fields at a fixed distance.
WriteIn makeWriteIn(const EventParms& event) {
  constexpr std::size_t kEventFrom = offsetof(EventParms, length);
  constexpr std::size_t kWriteFrom = offsetof(WriteIn, length);
  WriteIn in;
  // memset clears every byte, padding included, that neither the header fields nor the copied tail
  // will set.
  std::memset(&in, 0, sizeof in);
  in.size = sizeof(WriteIn);
  in.version = kRecordVersion;
  std::memcpy(reinterpret_cast<char*>(&in) + kWriteFrom,
              reinterpret_cast<const char*>(&event) + kEventFrom, sizeof(EventParms) - kEventFrom);
  return in;
}

WriteOut makeWriteOut() {
  WriteOut out{};
  out.size = sizeof(WriteOut);
  out.version = kRecordVersion;
  return out;
}

// The library of a plug-in file, or why it was not loaded.
struct LibraryOpening {
  void* handle = nullptr;
  int32_t failureCode = 0;
  std::string problem;
};

// A file that a privileged process must not trust is refused before the
// loader sees it, a file cut short too; then the loader's own verdict, and
// last the check that it mapped the very file examined.
LibraryOpening openLibrary(const std::string& path) {
  // PluginFile is told whether this process loads with privileges. A non-empty refusal rejects the
  // file with kLoadCodeUnsafeFile before anything else reads it.
  const PluginFile file(path, loadsWithPrivileges());
  if (!file.refusal().empty()) return {nullptr, Plugin::kLoadCodeUnsafeFile, file.refusal()};
  // The ELF check reads through the descriptor PluginFile already holds, so it examines the same
  // open file that isMappedAs compares against later.
  if (std::string problem = elfFileProblem(file.descriptor(), path); !problem.empty())
    return {nullptr, dlloader::error(), std::move(problem)};
  void* handle = dlloader::load(path.c_str());
  if (!handle) return {nullptr, dlloader::error(), dlloader::errmsg()};
  // dlopen opens the file by path again, so the mapping is compared with the examined file. On a
  // mismatch the handle is closed before any entry point runs.
  if (!file.isMappedAs(handle)) {
    dlloader::close(handle);
    return {nullptr, Plugin::kLoadCodeUnsafeFile, "the file mapped is not the file checked"};
  }
  return {handle, 0, {}};
}

}  // namespace

Plugin::Plugin(void* handle, std::string fileName)
    : handle_(handle), fileName_(std::move(fileName)) {
  // size and version tell Load which PluginInfo layout it may write. The slack is filled with the
  // pattern so that infoWrittenPastSize can spot writes beyond the record.
  info_.size = sizeof(PluginInfo);
  info_.version = kPluginInfoVersion;
  std::memset(infoArea_.slack, kInfoSlackPattern, sizeof infoArea_.slack);
}

bool Plugin::infoWrittenPastSize() const {
  return std::any_of(std::begin(infoArea_.slack), std::end(infoArea_.slack),
                     [](uint8_t byte) { return byte != kInfoSlackPattern; });
}

Plugin::~Plugin() {
  // Close comes first so that the library's Close runs before Unload joins the threads and waits
  // for searches.
  Close();
  Unload();
}

std::shared_ptr<Plugin> Plugin::CreateAndLoad(const std::string& path, EventSink sink,
                                               std::string_view machineId) {
  LibraryOpening library = openLibrary(path);
  void* handle = library.handle;
  // The object is created even when the library failed to open, so the caller can read loadCode
  // and errorMessage.
  std::shared_ptr<Plugin> plugin(new Plugin(handle, fileNameOf(path)));
  if (!handle) {
    plugin->loadCode_ = library.failureCode;
    plugin->errorMessage_ = std::move(library.problem);
    return plugin;
  }
  plugin->load_ = resolve<LoadFn>(handle, "Load");
  plugin->unload_ = resolve<UnloadFn>(handle, "Unload");
  if (!plugin->load_ || !plugin->unload_) {
    plugin->loadCode_ = kLoadCodeMissingEntry;
    plugin->errorMessage_ = "missing Load()/Unload()";
    // Load was never called here, so the library's Unload is skipped and only the handle is
    // closed.
    plugin->close_handle();
    return plugin;
  }
  plugin->callLoad(sink, machineId);
  // A non-zero code from Load means refusal; code 5, for example, becomes "load code 5". The
  // library is then closed without calling Unload.
  if (plugin->loadCode_ != 0) {
    plugin->errorMessage_ = fmt::format("load code {}", plugin->loadCode_);
    plugin->close_handle();
    return plugin;
  }
  // These two are resolved only after Load succeeded, and either may be absent.
  plugin->onIpcResult_ = resolve<OnIpcResultFn>(handle, "OnIpcResult");
  plugin->ioctl_ = resolve<IoctlFn>(handle, "IOCTL");
  return plugin;
}

void Plugin::callLoad(EventSink sink, std::string_view machineId) {
  LoadIn in{};
  in.size = sizeof(LoadIn);
  in.version = kLoadInVersion;
  in.eventSink = sink;
  in.machineId = machineId.data();
  in.machineIdLength = static_cast<uint32_t>(machineId.size());
  const auto start = Clock::now();
  loadCode_ = load_(&in, &info_);
  loadTimeNs_ = nanosSince(start);
}

void Plugin::Open() {
  // A set open_ means Open already ran, so a second call does nothing. Close clears it, after
  // which Open may run again.
  if (open_) return;
  open_ = resolve<OpenFn>(handle_, "Open");
  close_ = resolve<CloseFn>(handle_, "Close");
  // Both entry points are required. On a miss neither is kept, so open_ stays null and
  // deliverConfigThroughIoctl treats the plug-in as not open.
  if (!open_ || !close_) {
    open_ = nullptr;
    close_ = nullptr;
    openCode_ = kOpenCodeMissingEntry;
    errorMessage_ = "missing Open()/Close()";
    return;
  }
  onEvent_ = resolve<OnEventFn>(handle_, "OnEvent");
  write_ = resolve<WriteFn>(handle_, "Write");
  {
    // Search threads copy these two under searchMutex_, so they are also published under it.
    std::lock_guard lock(searchMutex_);
    onSearch_ = resolve<OnSearchFn>(handle_, "OnSearch");
    read_ = resolve<ReadFn>(handle_, "Read");
  }
  OpenArgs in = makeOpenArgs();
  OpenArgs out = makeOpenArgs();
  const auto start = Clock::now();
  open_(&in, &out);
  openTimeNs_ = nanosSince(start);
  // The reader can start only now that read_ is resolved, and only if Load set wantsAsyncReader.
  StartAsyncReaderIf();
}

void Plugin::Close() {
  if (close_) {
    CloseArgs in = makeCloseArgs();
    CloseArgs out = makeCloseArgs();
    close_(&in, &out);
  }
  // The pointers are dropped even when the library has no Close, so later events and searches find
  // nothing to call.
  forgetRunTimeEntryPoints();
}

void Plugin::forgetRunTimeEntryPoints() {
  open_ = nullptr;
  close_ = nullptr;
  onEvent_ = nullptr;
  write_ = nullptr;
  std::lock_guard lock(searchMutex_);
  onSearch_ = nullptr;
  read_ = nullptr;
}

void Plugin::joinReaderThread() {
  if (asyncReader_.joinable()) asyncReader_.join();
}

void Plugin::joinWorkerThread() {
  if (worker_.joinable()) worker_.join();
}

void Plugin::waitForSearches() {
  std::unique_lock lock(searchMutex_);
  // The predicate is rechecked on every wake-up. OnSearch's guard notifies when the count drops to
  // zero.
  searchesDone_.wait(lock, [this] { return searchesRunning_ == 0; });
}

void Plugin::Unload() {
  // The order matters: the reader, the worker and every search thread must have left the library
  // before its Unload runs and the code is unmapped.
  joinReaderThread();
  joinWorkerThread();
  waitForSearches();
  if (unload_) {
    UnloadIn in = makeUnloadIn();
    CloseArgs out = makeCloseArgs();
    unload_(&in, &out);
  }
  close_handle();
}

void Plugin::close_handle() {
  // Holding replyMutex_ means OnIpcResult cannot be inside onIpcResult_ or ioctl_ while the handle
  // closes.
  std::lock_guard lock(replyMutex_);
  forgetRunTimeEntryPoints();
  load_ = nullptr;
  unload_ = nullptr;
  onIpcResult_ = nullptr;
  ioctl_ = nullptr;
  if (handle_) dlloader::close(handle_);
  // Nulling the handle makes a repeat call a no-op, for example the destructor's call after a
  // failed CreateAndLoad.
  handle_ = nullptr;
}

bool Plugin::OnEvent(const EventParms& event) {
  // OnEvent wins when exported. Otherwise config events go only through IOCTL, and every other
  // kind goes through Write.
  if (onEvent_) return onEvent_(&event) != 0;
  if (event.kind == ev::core::kKindConfig) return deliverConfigThroughIoctl(event);
  return deliverThroughWrite(event);
}

// Only an open plug-in takes events: one that never opened (no Open/Close)
// or is already closed keeps its IOCTL for parent replies alone.
bool Plugin::deliverConfigThroughIoctl(const EventParms& event) {
  if (!ioctl_ || !open_) return false;
  IoctlIn in = makeIoctlIn(kIoctlConfigEvent, event.length, event.data);
  IoctlOut out = makeIoctlOut(kIoctlConfigEvent);
  ioctl_(&in, &out);
  // A non-zero answer means the plug-in keeps a reference on the payload.
  return out.answer != 0;
}

bool Plugin::deliverThroughWrite(const EventParms& event) {
  if (!write_ || !info_.wantsWrite) return false;
  WriteIn in = makeWriteIn(event);
  WriteOut out = makeWriteOut();
  write_(&in, &out);
  return out.answer != 0;
}

void Plugin::OnSearch(const AsyncEvent& request) {
  OnSearchFn onSearch;
  ReadFn read;
  {
    std::lock_guard lock(searchMutex_);
    onSearch = onSearch_;
    // Read serves searches only for a plug-in that asked for an async reader. OnSearch takes
    // precedence below.
    read = info_.wantsAsyncReader ? read_ : nullptr;
    if (!onSearch && !read) return;  // closed meanwhile, or never able to serve
    // The count is raised under the same lock that read the pointers, so waitForSearches cannot
    // miss a thread that has already copied them.
    ++searchesRunning_;
  }
  // Leave lowers the count on every exit from this method and wakes waitForSearches when it
  // reaches zero.
  struct Leave {
    Plugin& plugin;
    ~Leave() {
      std::lock_guard lock(plugin.searchMutex_);
      if (--plugin.searchesRunning_ == 0) plugin.searchesDone_.notify_all();
    }
  } leave{*this};
  if (onSearch) {
    onSearch(&request);
  } else {
    ReadIn in = makeReadIn(request.length, request.data, request.requestId);
    read(&in, nullptr);
  }
}

void Plugin::OnIpcResult(std::string_view packet) {
  std::lock_guard lock(replyMutex_);
  const auto length = static_cast<uint32_t>(packet.size());
  // OnIpcResult is preferred and IOCTL with kIoctlIpcReply is the fallback. A plug-in with neither
  // drops the packet.
  if (onIpcResult_) {
    onIpcResult_(packet.data(), length);
  } else if (ioctl_) {
    IoctlIn in = makeIoctlIn(kIoctlIpcReply, length, packet.data());
    IoctlOut out = makeIoctlOut(kIoctlIpcReply);
    ioctl_(&in, &out);
  }
}

// The thread bodies hold their own copy of the entry point: Close() clears
// the members while the loops are still running.
Plugin::WorkerStart Plugin::ProvideWorkerThreadIf() {
  // A worker needs IOCTL, a request from Load, and no worker started before; a second call returns
  // NotWanted.
  if (!ioctl_ || !info_.wantsWorkerThread || worker_.joinable()) return WorkerStart::NotWanted;
  // The lookup goes to the library instead of open_ and close_, which are null before Open and
  // after Close.
  if (!dlloader::sym(handle_, "Open") || !dlloader::sym(handle_, "Close"))
    return WorkerStart::RefusedWithoutClose;
  worker_ = std::thread([ioctl = ioctl_] {
    IoctlIn in = makeIoctlIn(kIoctlRunWorker, 0, nullptr);
    IoctlOut out = makeIoctlOut(kIoctlRunWorker);
    ioctl(&in, &out);
  });
  return WorkerStart::Started;
}

void Plugin::StartAsyncReaderIf() {
  // At most one reader runs per plug-in, because joinable stays true until Unload joins it.
  if (!read_ || !info_.wantsAsyncReader || asyncReader_.joinable()) return;
  asyncReader_ = std::thread([read = read_] {
    ReadIn in = makeReadIn(0, nullptr, 0);
    read(&in, nullptr);
  });
}

bool Plugin::canServeSearches() const {
  std::lock_guard lock(searchMutex_);
  if (onSearch_) return true;
  // The analytic and POS interest words are not part of this union, so their search bits do not
  // count.
  const uint32_t searchableFamilies = info_.videoInterest | info_.audioInterest |
                                      info_.alarmInterest | info_.ptzInterest |
                                      info_.serialInterest | info_.logInterest;
  return read_ && info_.wantsAsyncReader && (searchableFamilies & kInterestAnswersSearch);
}

std::string_view Plugin::displayName() const {
  const std::string_view name = fileName_;
  // "a.b.so" gives "a", and a name without a dot is returned whole.
  return name.substr(0, name.find('.'));
}

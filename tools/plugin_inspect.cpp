// plugin-inspect FILE.so...
//
// Loads each plug-in file as the core would, with no core running: the
// plug-in's Load gets a stand-in event sink that prints what it is sent.
// Prints the decoded information record, the entry points, the event kinds
// the plug-in will receive and every problem found; exits 1 when there is
// one, 64 on a bad command line.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dvr/plugin_api.h"
#include "elf_check.h"
#include "plugin.h"

namespace {

using namespace ev::core;

constexpr std::string_view kUsage = "usage: plugin-inspect FILE.so...\n";
constexpr int kUsageStatus = 64;
constexpr std::string_view kStandInMachineId = "plugin-inspect";

constexpr const char* kEntryPoints[] = {"Load",     "Unload", "Open", "Close", "OnIpcResult",
                                        "OnEvent",  "OnSearch", "Read", "Write", "IOCTL"};

// Receives what a plug-in sends from Load, where the core would queue it.
int standInSink(EventParms* event, void*) {
  fmt::print("  sent during Load: {} event", kindName(event->maskedKind()));
  if ((event->flags & kFlagText) && event->data)
    fmt::print(": {}", std::string_view(static_cast<const char*>(event->data), event->length));
  fmt::print("\n");
  return 0;
}

// The library as the loader sees it, held open beside the Plugin so that
// entry points can be listed even when Load fails.
class LibraryView {
 public:
  explicit LibraryView(const std::string& path)
      : handle_(elfFileProblem(path).empty() ? dlloader::load(path.c_str()) : nullptr) {}
  ~LibraryView() {
    if (handle_) dlloader::close(handle_);
  }
  LibraryView(const LibraryView&) = delete;
  LibraryView& operator=(const LibraryView&) = delete;
  bool exports(const char* name) const { return handle_ && dlloader::sym(handle_, name); }

 private:
  void* handle_;
};

struct Family {
  const char* name;
  uint32_t PluginInfo::*interest;
  uint32_t kind;
};

constexpr Family kFamilies[] = {
    {"video", &PluginInfo::videoInterest, kKindVideo},
    {"audio", &PluginInfo::audioInterest, kKindAudio},
    {"alarm", &PluginInfo::alarmInterest, kKindAlarm},
    {"ptz", &PluginInfo::ptzInterest, kKindPtz},
    {"serial", &PluginInfo::serialInterest, kKindSerial},
    {"log", &PluginInfo::logInterest, kKindLog},
    {"pos", &PluginInfo::posInterest, kKindPos},
    {"analytic", &PluginInfo::analyticInterest, kKindAnalytic},
};

// Kinds a plug-in can be sent by the dispatch loop.
constexpr uint32_t kDispatchedKinds[] = {kKindVideo, kKindAudio,  kKindAlarm, kKindPtz,
                                         kKindSerial, kKindWatchdog, kKindLog, kKindConfig,
                                         kKindPos,   kKindAnalytic};

std::string decodeInterest(uint32_t word) {
  std::vector<std::string> parts;
  if (word & kInterestConsumesLive) parts.push_back("consumes live");
  if (word & kInterestAnswersSearch) parts.push_back("answers searches");
  const uint32_t other = word & ~(kInterestConsumesLive | kInterestAnswersSearch);
  if (other) parts.push_back(fmt::format("other bits {:#010x}", other));
  return parts.empty() ? "none" : fmt::format("{}", fmt::join(parts, ", "));
}

void printInformation(const Plugin& plugin) {
  const PluginInfo& info = plugin.info();
  if (info.pluginId == kCoreSource)
    fmt::print("  id: none (pluginId {:#010x})\n", info.pluginId);
  else
    fmt::print("  id: {:02x} (pluginId {:#010x})\n", plugin.idBits(), info.pluginId);
  fmt::print("  name: {}\n", plugin.displayName());
  for (const Family& family : kFamilies)
    fmt::print("  {}: {}\n", family.name, decodeInterest(info.*family.interest));
  fmt::print("  closing order word: {:#010x}\n", info.watchdogInterest);
  fmt::print("  worker thread: {}\n", info.wantsWorkerThread ? "yes" : "no");
  fmt::print("  async reader: {}\n", info.wantsAsyncReader ? "yes" : "no");
  fmt::print("  write: {}\n", info.wantsWrite ? "yes" : "no");
}

// The kinds that pass the host's matching for a record sent by another
// plug-in and that the plug-in has an entry point to take.
std::string receivedKinds(const Plugin& plugin, const LibraryView& library) {
  if (!library.exports("Open") || !library.exports("Close")) return "nothing";
  const uint32_t otherSource = (plugin.idBits() == 1 ? 2u : 1u) << 16;
  std::vector<std::string> kinds;
  for (uint32_t kind : kDispatchedKinds) {
    const EventParms event = makeEvent(kind, kFlagLive, otherSource);
    const bool viaIoctl = kind == kKindConfig && library.exports("IOCTL");
    const bool viaWrite = library.exports("Write") && plugin.info().wantsWrite;
    if (plugin.consumerMatch(event) && (library.exports("OnEvent") || viaIoctl || viaWrite))
      kinds.push_back(kindName(kind));
  }
  return kinds.empty() ? "nothing" : fmt::format("{}", fmt::join(kinds, " "));
}

class Inspection {
 public:
  // Returns the number of problems found in `path`.
  int inspect(const std::string& path) {
    fmt::print("{}\n", path);
    problems_ = 0;
    LibraryView library(path);
    std::shared_ptr<Plugin> plugin =
        Plugin::CreateAndLoad(path, standInSink, kStandInMachineId);
    listEntryPoints(library);
    if (!plugin->hasLibrary()) {
      reportLoadFailure(*plugin);
    } else {
      printInformation(*plugin);
      fmt::print("  receives: {}\n", receivedKinds(*plugin, library));
      checkLoaded(*plugin, library);
      loaded_.push_back(plugin);
    }
    if (problems_ == 0) fmt::print("  no problems\n");
    return problems_;
  }

 private:
  void problem(const std::string& text) {
    fmt::print("  problem: {}\n", text);
    ++problems_;
  }

  void listEntryPoints(const LibraryView& library) {
    std::vector<std::string_view> found;
    for (const char* name : kEntryPoints)
      if (library.exports(name)) found.push_back(name);
    fmt::print("  entry points: {}\n", found.empty() ? "none" : fmt::format("{}", fmt::join(found, " ")));
    checkPair(library, "Load", "Unload");
    checkPair(library, "Open", "Close");
  }

  void checkPair(const LibraryView& library, const char* first, const char* second) {
    if (library.exports(first) && !library.exports(second))
      problem(fmt::format("half pair: {} without {}", first, second));
    if (library.exports(second) && !library.exports(first))
      problem(fmt::format("half pair: {} without {}", second, first));
  }

  void reportLoadFailure(const Plugin& plugin) {
    if (plugin.loadCode() == Plugin::kLoadCodeMissingEntry) return;  // a half or missing pair
    if (plugin.loadCode() == Plugin::kLoadCodeLibrary)
      problem(fmt::format("cannot be loaded: {}", plugin.errorMessage()));
    else
      problem(fmt::format("Load returned {}", plugin.loadCode()));
  }

  void checkLoaded(const Plugin& plugin, const LibraryView& library) {
    if (plugin.infoWrittenPastSize())
      problem(fmt::format("Load wrote past the {}-byte information record", sizeof(PluginInfo)));
    if (plugin.info().wantsWorkerThread && !(library.exports("Open") && library.exports("Close")))
      problem("wants a worker thread but has no Open/Close");
    for (const auto& earlier : loaded_)
      if (earlier->sameIdentityAs(plugin))
        problem(fmt::format("id {:02x} also declared by {}", plugin.idBits(), earlier->fileName()));
  }

  int problems_ = 0;
  // Kept loaded until the end, as the core keeps its open list.
  std::vector<std::shared_ptr<Plugin>> loaded_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    fmt::print("{}", kUsage);
    return 0;
  }
  if (args.empty()) {
    fmt::print(stderr, "{}", kUsage);
    return kUsageStatus;
  }
  Inspection inspection;
  int problems = 0;
  for (const std::string& path : args) problems += inspection.inspect(path);
  return problems == 0 ? 0 : 1;
}

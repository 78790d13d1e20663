// plugin-inspect [--json] FILE.so...
//
// Loads each plug-in file as the core would, with no core running: the
// plug-in's Load gets a stand-in event sink that notes what it is sent.
// Reports the decoded information record, the entry points, the event
// kinds the plug-in will receive and every problem found, as text or as
// one JSON array; exits 1 when there is a problem, 64 on a bad command
// line.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dvr/plugin_api.h"
#include "elf_check.h"
#include "plugin.h"

namespace {

using namespace ev::core;

constexpr std::string_view kUsage = "usage: plugin-inspect [--json] FILE.so...\n";
constexpr int kUsageStatus = 64;
constexpr std::string_view kStandInMachineId = "plugin-inspect";

constexpr const char* kEntryPoints[] = {"Load",     "Unload", "Open", "Close", "OnIpcResult",
                                        "OnEvent",  "OnSearch", "Read", "Write", "IOCTL"};

// Where the stand-in sink notes what a plug-in sends from Load: the sink is
// a plain function, and files are inspected one at a time. A thread the
// plug-in started may still post after Load, hence the mutex.
std::mutex sentMutex;
std::vector<std::string>* sentDuringLoad = nullptr;  // guarded by sentMutex

void noteSentDuringLoad(std::vector<std::string>* into) {
  std::lock_guard lock(sentMutex);
  sentDuringLoad = into;
}

int standInSink(EventParms* event, void*) {
  std::string line = fmt::format("{} event", kindName(event->maskedKind()));
  if ((event->flags & kFlagText) && event->data)
    line += fmt::format(": {}", std::string_view(static_cast<const char*>(event->data), event->length));
  std::lock_guard lock(sentMutex);
  if (sentDuringLoad) sentDuringLoad->push_back(std::move(line));
  return 0;
}

// The loader looks a name without a slash up in the library path, not in
// the current folder: "MyPI.so" means the file here, as a shell user means.
std::string loadablePath(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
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

std::vector<std::string> decodeInterest(uint32_t word) {
  std::vector<std::string> parts;
  if (word & kInterestConsumesLive) parts.push_back("consumes live");
  if (word & kInterestAnswersSearch) parts.push_back("answers searches");
  const uint32_t other = word & ~(kInterestConsumesLive | kInterestAnswersSearch);
  if (other) parts.push_back(fmt::format("other bits {:#010x}", other));
  return parts;
}

// The families whose interest word has `bit`.
std::vector<std::string> familiesWith(const PluginInfo& info, uint32_t bit) {
  std::vector<std::string> names;
  for (const Family& family : kFamilies)
    if (info.*family.interest & bit) names.push_back(family.name);
  return names;
}

// A wish or an interest that the core serves only through entry points
// the library may lack: what the plug-in asked for is then never done.
struct EntryNeed {
  const char* wish;              // how the problem names what was asked
  bool (*asks)(const PluginInfo&);
  bool (*served)(const PluginInfo&, const LibraryView&);
  const char* missing;           // how the problem names what is missing
};

constexpr EntryNeed kEntryNeeds[] = {
    {"consumes live events",
     [](const PluginInfo& info) { return !familiesWith(info, kInterestConsumesLive).empty(); },
     [](const PluginInfo& info, const LibraryView& library) {
       return library.exports("OnEvent") || (info.wantsWrite && library.exports("Write"));
     },
     "OnEvent (nor Write with the write wish)"},
    {"answers searches",
     [](const PluginInfo& info) { return !familiesWith(info, kInterestAnswersSearch).empty(); },
     [](const PluginInfo& info, const LibraryView& library) {
       return library.exports("OnSearch") || (info.wantsAsyncReader && library.exports("Read"));
     },
     "OnSearch (nor Read with the async reader wish)"},
    {"wants an async reader", [](const PluginInfo& info) { return info.wantsAsyncReader != 0; },
     [](const PluginInfo&, const LibraryView& library) { return library.exports("Read"); }, "Read"},
    {"wants Write calls", [](const PluginInfo& info) { return info.wantsWrite != 0; },
     [](const PluginInfo&, const LibraryView& library) { return library.exports("Write"); }, "Write"},
};

// Everything found about one file, for either output form.
struct Report {
  std::string file;
  std::vector<std::string> sentDuringLoad;
  std::vector<std::string> entryPoints;
  bool loaded = false;
  PluginInfo info{};
  uint32_t idBits = 0;
  std::string name;
  std::vector<std::string> receives;
  std::vector<std::string> problems;
};

// The kinds that pass the host's matching for a record sent by another
// plug-in and that the plug-in has an entry point to take.
std::vector<std::string> receivedKinds(const Plugin& plugin, const LibraryView& library) {
  if (!library.exports("Open") || !library.exports("Close")) return {};
  const uint32_t otherSource = (plugin.idBits() == 1 ? 2u : 1u) << 16;
  std::vector<std::string> kinds;
  for (uint32_t kind : kDispatchedKinds) {
    const EventParms event = makeEvent(kind, kFlagLive, otherSource);
    const bool viaIoctl = kind == kKindConfig && library.exports("IOCTL");
    const bool viaWrite = library.exports("Write") && plugin.info().wantsWrite;
    if (plugin.consumerMatch(event) && (library.exports("OnEvent") || viaIoctl || viaWrite))
      kinds.push_back(kindName(kind));
  }
  return kinds;
}

class Inspection {
 public:
  Report inspect(const std::string& path) {
    Report report;
    report.file = path;
    const std::string loadable = loadablePath(path);
    LibraryView library(loadable);
    noteSentDuringLoad(&report.sentDuringLoad);
    std::shared_ptr<Plugin> plugin = Plugin::CreateAndLoad(loadable, standInSink, kStandInMachineId);
    noteSentDuringLoad(nullptr);
    for (const char* name : kEntryPoints)
      if (library.exports(name)) report.entryPoints.push_back(name);
    checkPair(report, library, "Load", "Unload");
    checkPair(report, library, "Open", "Close");
    if (!plugin->hasLibrary()) {
      reportLoadFailure(report, *plugin);
      return report;
    }
    report.loaded = true;
    report.info = plugin->info();
    report.idBits = plugin->idBits();
    report.name = std::string(plugin->displayName());
    report.receives = receivedKinds(*plugin, library);
    checkLoaded(report, *plugin, library);
    loaded_.push_back(plugin);
    return report;
  }

 private:
  static void checkPair(Report& report, const LibraryView& library, const char* first,
                        const char* second) {
    if (library.exports(first) && !library.exports(second))
      report.problems.push_back(fmt::format("half pair: {} without {}", first, second));
    if (library.exports(second) && !library.exports(first))
      report.problems.push_back(fmt::format("half pair: {} without {}", second, first));
  }

  static void reportLoadFailure(Report& report, const Plugin& plugin) {
    if (plugin.loadCode() == Plugin::kLoadCodeMissingEntry) return;  // a half or missing pair
    if (plugin.loadCode() == Plugin::kLoadCodeLibrary)
      report.problems.push_back(fmt::format("cannot be loaded: {}", plugin.errorMessage()));
    else
      report.problems.push_back(fmt::format("Load returned {}", plugin.loadCode()));
  }

  void checkLoaded(Report& report, const Plugin& plugin, const LibraryView& library) {
    const PluginInfo& info = plugin.info();
    if (plugin.infoWrittenPastSize())
      report.problems.push_back(
          fmt::format("Load wrote past the {}-byte information record", sizeof(PluginInfo)));
    if (info.wantsWorkerThread && !(library.exports("Open") && library.exports("Close")))
      report.problems.push_back("wants a worker thread but has no Open/Close");
    for (const EntryNeed& need : kEntryNeeds)
      if (need.asks(info) && !need.served(info, library))
        report.problems.push_back(fmt::format("{} but exports no {}", need.wish, need.missing));
    for (const auto& earlier : loaded_)
      if (earlier->sameIdentityAs(plugin))
        report.problems.push_back(
            fmt::format("id {:02x} also declared by {}", plugin.idBits(), earlier->fileName()));
  }

  // Kept loaded until the end, as the core keeps its open list.
  std::vector<std::shared_ptr<Plugin>> loaded_;
};

std::string joinedOr(const std::vector<std::string>& parts, std::string_view none) {
  return parts.empty() ? std::string(none) : fmt::format("{}", fmt::join(parts, " "));
}

void printText(const Report& report) {
  fmt::print("{}\n", report.file);
  for (const std::string& sent : report.sentDuringLoad) fmt::print("  sent during Load: {}\n", sent);
  fmt::print("  entry points: {}\n", joinedOr(report.entryPoints, "none"));
  if (report.loaded) {
    const PluginInfo& info = report.info;
    if (info.pluginId == kCoreSource)
      fmt::print("  id: none (pluginId {:#010x})\n", info.pluginId);
    else
      fmt::print("  id: {:02x} (pluginId {:#010x})\n", report.idBits, info.pluginId);
    fmt::print("  name: {}\n", report.name);
    for (const Family& family : kFamilies) {
      const auto parts = decodeInterest(info.*family.interest);
      fmt::print("  {}: {}\n", family.name,
                 parts.empty() ? std::string("none") : fmt::format("{}", fmt::join(parts, ", ")));
    }
    fmt::print("  closing order word: {:#010x}\n", info.watchdogInterest);
    fmt::print("  worker thread: {}\n", info.wantsWorkerThread ? "yes" : "no");
    fmt::print("  async reader: {}\n", info.wantsAsyncReader ? "yes" : "no");
    fmt::print("  write: {}\n", info.wantsWrite ? "yes" : "no");
    fmt::print("  receives: {}\n", joinedOr(report.receives, "nothing"));
  }
  for (const std::string& problem : report.problems) fmt::print("  problem: {}\n", problem);
  if (report.problems.empty()) fmt::print("  no problems\n");
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\')
      out += {'\\', c};
    else if (byte < 0x20)
      out += fmt::format("\\u{:04x}", byte);
    else
      out += c;
  }
  return out + "\"";
}

std::string jsonStrings(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const std::string& item : items) quoted.push_back(jsonString(item));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

std::string jsonBool(bool value) { return value ? "true" : "false"; }

std::string jsonObject(const Report& report) {
  std::vector<std::string> fields = {
      fmt::format("\"file\": {}", jsonString(report.file)),
      fmt::format("\"loaded\": {}", jsonBool(report.loaded)),
      fmt::format("\"entryPoints\": {}", jsonStrings(report.entryPoints)),
      fmt::format("\"sentDuringLoad\": {}", jsonStrings(report.sentDuringLoad)),
  };
  if (report.loaded) {
    const PluginInfo& info = report.info;
    const bool hasId = info.pluginId != kCoreSource;
    fields.push_back(fmt::format("\"id\": {}", hasId ? jsonString(fmt::format("{:02x}", report.idBits)) : "null"));
    fields.push_back(fmt::format("\"pluginId\": {}", info.pluginId));
    fields.push_back(fmt::format("\"name\": {}", jsonString(report.name)));
    std::vector<std::string> interests;
    for (const Family& family : kFamilies)
      interests.push_back(fmt::format("{}: {}", jsonString(family.name),
                                      jsonStrings(decodeInterest(info.*family.interest))));
    fields.push_back(fmt::format("\"interests\": {{{}}}", fmt::join(interests, ", ")));
    fields.push_back(fmt::format("\"closingOrderWord\": {}", info.watchdogInterest));
    fields.push_back(fmt::format("\"workerThread\": {}", jsonBool(info.wantsWorkerThread)));
    fields.push_back(fmt::format("\"asyncReader\": {}", jsonBool(info.wantsAsyncReader)));
    fields.push_back(fmt::format("\"write\": {}", jsonBool(info.wantsWrite)));
    fields.push_back(fmt::format("\"receives\": {}", jsonStrings(report.receives)));
  }
  fields.push_back(fmt::format("\"problems\": {}", jsonStrings(report.problems)));
  return fmt::format("  {{{}}}", fmt::join(fields, ", "));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    fmt::print("{}", kUsage);
    return 0;
  }
  const bool json = !args.empty() && args[0] == "--json";
  if (json) args.erase(args.begin());
  if (args.empty()) {
    fmt::print(stderr, "{}", kUsage);
    return kUsageStatus;
  }
  Inspection inspection;
  std::vector<std::string> objects;
  bool problems = false;
  for (const std::string& path : args) {
    const Report report = inspection.inspect(path);
    problems = problems || !report.problems.empty();
    if (json)
      objects.push_back(jsonObject(report));
    else
      printText(report);
  }
  if (json) fmt::print("[\n{}\n]\n", fmt::join(objects, ",\n"));
  return problems ? 1 : 0;
}

// Stopping is safe under any timing: the real core under the stand-in
// parent, stopped by each of the parent's three ways while one plug-in
// misbehaves (misbehaving_plugin.cpp). Every run must end with its status
// (0, or 3 for a stop cut short by a call that never returns), with what
// the plug-in wrote in the right order and no sanitizer report.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process_support.h"
#include "test_plugin_fixture.h"

namespace fs = std::filesystem;
using namespace dvrtest;

namespace {

struct MisbehaviourCase {
  const char* variant;   // misbehaving plug-in built as <variant>.so
  const char* fileName;  // its name in the core's plugins folder
  bool truncate;         // installed cut short, inside its first loadable segment
  std::vector<const char*> outLines;
  std::vector<const char*> errLines;
  // Pairs of standard-error lines that must come in this order.
  std::vector<std::pair<const char*, const char*>> errOrder;
  std::vector<const char*> errAbsent;
  int status = 0;
};

const MisbehaviourCase kCases[] = {
    {"blocking_searcher", "BlockingSearcherPI.so", false,
     {"Closing 31:BlockingSearcherPI", "Unloading 31:BlockingSearcherPI"},
     {"blocking_searcher: search request: 0", "blocking_searcher: OnSearch entered"},
     {{"blocking_searcher: OnSearch returned", "blocking_searcher: Unload"}},
     {}},
    {"hoarding_searcher", "HoardingSearcherPI.so", false,
     {"Unloading 32:HoardingSearcherPI"},
     {"hoarding_searcher: first reply: 0"},
     {{"hoarding_searcher: second reply: 1", "hoarding_searcher: Unload"}},
     {}},
    {"worker_no_close", "WorkerNoClosePI.so", false,
     {"Plugin 33:WorkerNoClosePI wants a worker thread but has no Open()/Close()"},
     {"worker_no_close: Unload"},
     {},
     {"worker started"}},
    {"closing_logger", "LogPI.so", false,
     {},
     {"closing_logger: log from Close: 1"},
     {{"closing_logger: Close", "closing_logger: Unload"}},
     {"decref refused"}},
    {"stuck_close", "StuckClosePI.so", false,
     {"stop cut short: 35:StuckClosePI is stuck in Close for 10s"},
     {"stuck_close: Close"},
     {},
     {"stuck_close: Unload"},
     3},
    // Entered before the stop: its 10 s count from the stop.
    {"stuck_on_event", "StuckOnEventPI.so", false,
     {"stop cut short: 39:StuckOnEventPI is stuck in OnEvent for 10s"},
     {"stuck_on_event: alarm queued: 0", "stuck_on_event: OnEvent entered"},
     {},
     {"stuck_on_event: Unload"},
     3},
    {"double_decref", "DoubleDecrefPI.so", false,
     {"Unloading 36:DoubleDecrefPI"},
     {"double_decref: decref results: 0 then 1", "double_decref: Unload"},
     {},
     {}},
    {"blocking_searcher", "TruncatedPI.so", true,
     {"Failed to load plugin TruncatedPI.so: ", "file cut short"},
     {},
     {},
     {"blocking_searcher:"}},
};

void installMisbehaving(const MisbehaviourCase& c, const fs::path& folder) {
  const fs::path target = folder / "plugins" / c.fileName;
  fs::create_directories(target.parent_path());
  fs::copy_file(fs::path(DVR_TEST_PLUGIN_DIR) / "misbehaving" / (std::string(c.variant) + ".so"),
                target, fs::copy_options::overwrite_existing);
  keepFromOthers(target.parent_path());
  keepFromOthers(target);
  // Past the ELF and program headers, inside the loadable segments: what
  // an interrupted copy leaves.
  if (c.truncate) fs::resize_file(target, 2048);
}

// A folder of its own for one run: the core, the sample log plug-in
// (unless the case replaces it) and the misbehaving plug-in.
struct RunFolder {
  TempDir dir;
  std::string exe;
};

// Every folder is filled before any run starts: a child forked while
// another thread still wrote a copy of the core would hold that file open,
// and its exec would fail with "Text file busy".
std::unique_ptr<RunFolder> prepareRun(const MisbehaviourCase& c) {
  auto folder = std::make_unique<RunFolder>();
  if (std::string(c.fileName) != "LogPI.so") installSamplePlugins(folder->dir.path(), {"LogPI.so"});
  installMisbehaving(c, folder->dir.path());
  folder->exe = installCoreIn(folder->dir.path()).string();
  return folder;
}

ProcessRun run(const RunFolder& folder, const char* how) {
  const fs::path& cwd = folder.dir.path();
  return finishProcess(startProcess(standinParentRun(folder.exe, how, "1"), cwd), cwd);
}

// Payloads a plug-in still kept when it was unloaded stay allocated by
// design (the core reports them as refblks at exit); the leak checker of a
// sanitized core is told so, and reports every other leak.
void tolerateKeptPayloads(const fs::path& folder) {
  const fs::path file = folder / "leaks.supp";
  std::ofstream(file) << "leak:newEventBuffer\n";
  setenv("LSAN_OPTIONS", ("suppressions=" + file.string() + ":print_suppressions=0").c_str(), 1);
}

bool hasSanitizerReport(const ProcessRun& run) {
  for (const std::string* text : {&run.out, &run.err})
    if (text->find("Sanitizer") != std::string::npos ||
        text->find("runtime error:") != std::string::npos)
      return true;
  return false;
}

TEST(StopSafetyTest, EveryStopEndsCleanlyWhileAPluginMisbehaves) {
  TempDir shared;
  tolerateKeptPayloads(shared.path());
  for (const MisbehaviourCase& c : kCases) {
    // The three ways run side by side, each in its own folder.
    const char* const ways[] = {"--stop-after", "--term-after", "--disconnect-after"};
    std::vector<std::unique_ptr<RunFolder>> folders;
    for (size_t i = 0; i < std::size(ways); ++i) folders.push_back(prepareRun(c));
    std::vector<std::pair<const char*, std::future<ProcessRun>>> runs;
    for (size_t i = 0; i < std::size(ways); ++i)
      runs.emplace_back(ways[i], std::async(std::launch::async, run, std::cref(*folders[i]), ways[i]));
    for (auto& [how, future] : runs) {
      const ProcessRun run = future.get();
      SCOPED_TRACE(std::string(c.fileName) + " " + how + "\n--- out\n" + run.out + "--- err\n" +
                   run.err);
      EXPECT_FALSE(run.killed);
      EXPECT_EQ(run.status, c.status);
      EXPECT_FALSE(hasSanitizerReport(run));
      for (const char* line : c.outLines) EXPECT_NE(run.out.find(line), std::string::npos) << line;
      for (const char* line : c.errLines) EXPECT_NE(run.err.find(line), std::string::npos) << line;
      for (const auto& [first, second] : c.errOrder) {
        const auto a = run.err.find(first);
        const auto b = run.err.find(second);
        EXPECT_NE(a, std::string::npos) << first;
        EXPECT_NE(b, std::string::npos) << second;
        EXPECT_LT(a, b) << first << " before " << second;
      }
      for (const char* text : c.errAbsent)
        EXPECT_EQ(run.err.find(text), std::string::npos) << text;
    }
  }
}

// Parents that misbehave: one that never reads while a plug-in floods it
// with requests, and one that sends damaged and unexpected packets. The
// core refuses what it cannot queue, reads on past the damage, and a
// SIGTERM still ends it cleanly.
TEST(StopSafetyTest, AParentThatNeverReadsOrSendsGarbageCannotWearTheCoreDown) {
  TempDir shared;
  tolerateKeptPayloads(shared.path());
  const MisbehaviourCase flooder{"ipc_flooder", "IpcFlooderPI.so", false, {}, {}, {}, {}};
  struct ParentCase {
    const char* behaviour;
    const char* outLine;
  };
  const ParentCase cases[] = {
      {"--never-read", "ipc request refused: "},
      {"--garbage", "bad ipc packet length"},
  };
  for (const ParentCase& c : cases) {
    SCOPED_TRACE(c.behaviour);
    TempDir dir;
    installSamplePlugins(dir.path(), {"LogPI.so", "CameraPI.so", "RecorderPI.so"});
    installMisbehaving(flooder, dir.path());
    const std::string exe = installCoreIn(dir.path()).string();
    const ProcessRun run = finishProcess(
        startProcess(standinParentRun(exe, "--term-after", "3", {c.behaviour}), dir.path()), dir.path());
    SCOPED_TRACE("--- out\n" + run.out + "--- err\n" + run.err);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(hasSanitizerReport(run));
    EXPECT_NE(run.out.find(c.outLine), std::string::npos);
    int accepted = -1;
    int refused = -1;
    const auto at = run.err.find("ipc_flooder: requests accepted: ");
    ASSERT_NE(at, std::string::npos);
    std::sscanf(run.err.c_str() + at, "ipc_flooder: requests accepted: %d, refused: %d", &accepted, &refused);
    if (std::string_view(c.behaviour) == "--never-read") {
      // 4 MiB wait in the core, the rest in the socket's buffers.
      EXPECT_LE(accepted, 80);
      EXPECT_GT(refused, 0);
    } else {
      EXPECT_GT(accepted, 0);
    }
  }
}

}  // namespace

// Stopping is safe under any timing: the real core under the stand-in
// parent, stopped by each of the parent's three ways while one plug-in
// misbehaves (misbehaving_plugin.cpp). Every run must end with status 0,
// within the stop bound, with what the plug-in wrote in the right order
// and no sanitizer report.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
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
     {"stop took longer than 10s: 35:StuckClosePI is stuck in Close"},
     {"stuck_close: Close"},
     {},
     {"stuck_close: Unload"}},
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
  // Past the ELF and program headers, inside the loadable segments: what
  // an interrupted copy leaves.
  if (c.truncate) fs::resize_file(target, 2048);
}

// One run in a folder of its own: the core, the sample log plug-in (unless
// the case replaces it) and the misbehaving plug-in.
ProcessRun runCase(const MisbehaviourCase& c, const char* how) {
  TempDir dir;
  pid_t pid = -1;
  {
    // A child forked while another run still writes its copy of the core
    // holds that copy open for writing, and exec'ing it then fails with
    // "Text file busy": copies and forks take turns.
    static std::mutex installing;
    std::lock_guard lock(installing);
    if (std::string(c.fileName) != "LogPI.so") installSamplePlugins(dir.path(), {"LogPI.so"});
    installMisbehaving(c, dir.path());
    const std::string exe = installCoreIn(dir.path()).string();
    pid = startProcess(standinParentRun(exe, how, "1"), dir.path());
  }
  return finishProcess(pid, dir.path());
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
    std::vector<std::pair<const char*, std::future<ProcessRun>>> runs;
    for (const char* how : {"--stop-after", "--term-after", "--disconnect-after"})
      runs.emplace_back(how, std::async(std::launch::async, runCase, std::cref(c), how));
    for (auto& [how, future] : runs) {
      const ProcessRun run = future.get();
      SCOPED_TRACE(std::string(c.fileName) + " " + how + "\n--- out\n" + run.out + "--- err\n" +
                   run.err);
      EXPECT_FALSE(run.killed);
      EXPECT_EQ(run.status, 0);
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

}  // namespace

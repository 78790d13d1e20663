// The four life-cycle passes over real plug-in files: order of calls,
// duplicate ids, the reserved ids 6 and 8, the closing order and the log
// lines of each pass.

#include "core_fixture.h"

using namespace ev::core;

namespace {

// Fixture for the life-cycle passes; its helpers read back what the fake plug-ins recorded and
// what the core queued, so each test can check the order of calls and the log text together.
class LifeCycleTest : public CoreTest {
 protected:
  // Calls of the named life-cycle entry points, as "file:call", in order.
  static std::vector<std::string> lifeCycleCalls() {
    std::vector<std::string> calls;
    // Only the four life-cycle calls are kept, so OnEvent and other recorded calls do not shift
    // the expected order.
    for (const auto& call : dvrtest::calls())
      if (call.call == "Load" || call.call == "Open" || call.call == "Close" ||
          call.call == "Unload")
        calls.push_back(call.file + ":" + call.call);
    return calls;
  }

  // Texts of the log lines the core queued (drains the queue).
  std::vector<std::string> queuedLogLines() {
    // The texts are copied out while the queue still holds its references; drainQueue releases
    // those buffers, so reading record.data after it would read freed memory.
    std::vector<std::string> lines;
    for (const auto& record : DvrCoreTestPeer(*core).peekQueue())
      if (record.kind == kKindLog)
        lines.emplace_back(static_cast<const char*>(record.data), record.length);
    DvrCoreTestPeer(*core).drainQueue();
    return lines;
  }

  static std::vector<std::string> fileNames(const PluginList::Snapshot& plugins) {
    std::vector<std::string> names;
    // Names come out in the snapshot's order, which is what the tests compare.
    for (const auto& plugin : *plugins) names.push_back(plugin->fileName());
    return names;
  }
};

TEST_F(LifeCycleTest, PassesRunInOrderAndUnloadFollowsTheClosingOrder) {
  // Beta is the only plug-in given watchdogInterest 7; the closing order below expects it ahead of
  // alpha and gamma, which are given 1.
  install("alpha.so", testPluginId(0x21)).watchdogInterest = 1;
  install("Beta.so", testPluginId(0x22)).watchdogInterest = 7;
  install("gamma.so", testPluginId(0x23)).watchdogInterest = 1;
  install("Front.so", testPluginId(6));  // discovered after alpha and Beta
  // broken.so gets Load and nothing after it: it goes to failedPlugins with "load code 5" and
  // never enters the open list.
  install("broken.so", testPluginId(0x24)).loadResult = 5;
  loadAndOpen();
  EXPECT_EQ(fileNames(core->openList()),
            (std::vector<std::string>{"Front.so", "alpha.so", "Beta.so", "gamma.so"}));
  ASSERT_EQ(core->failedPlugins().size(), 1u);
  EXPECT_EQ(core->failedPlugins()[0]->errorMessage(), "load code 5");
  core->closePlugins();
  EXPECT_EQ(fileNames(core->openList()),
            (std::vector<std::string>{"Beta.so", "alpha.so", "gamma.so", "Front.so"}));
  core->unloadPlugins();
  // Load calls follow file names regardless of case (alpha, Beta, broken, Front, gamma); Open then
  // puts id 6 first, and Unload repeats the closing order.
  EXPECT_EQ(lifeCycleCalls(),
            (std::vector<std::string>{
                "alpha.so:Load", "Beta.so:Load", "broken.so:Load", "Front.so:Load",
                "gamma.so:Load", "Front.so:Open", "alpha.so:Open", "Beta.so:Open",
                "gamma.so:Open", "Beta.so:Close", "alpha.so:Close", "gamma.so:Close",
                "Front.so:Close", "Beta.so:Unload", "alpha.so:Unload", "gamma.so:Unload",
                "Front.so:Unload"}));
  const auto lines = queuedLogLines();
  // Plug-ins appear in log lines as two hex digits of the id, a colon and the file name without
  // ".so".
  for (const char* line : {"Failed to load plugin broken.so: load code 5", "Loaded plugin 06:Front",
                           "Opening 21:alpha", "Closing 22:Beta", "Unloading 06:Front"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  EXPECT_EQ(core->moduleName(0x22), "beta");
}

TEST_F(LifeCycleTest, DuplicateIdsLoseToTheFirstFileAndAreUnloadedAtOnce) {
  install("first.so", testPluginId(0x1f));
  install("second.so", testPluginId(0x1f));
  // Two plug-ins reporting kCoreSource also collide, as id 00, so the second one is turned away
  // like second.so.
  install("anonymous1.so", kCoreSource);
  install("anonymous2.so", kCoreSource);
  core->loadPlugins();
  EXPECT_EQ(fileNames(core->openList()),
            (std::vector<std::string>{"anonymous1.so", "first.so"}));
  EXPECT_TRUE(core->failedPlugins().empty());
  // A losing duplicate gets Load and then Unload at once, with no Open, and is not counted as
  // failed.
  EXPECT_EQ(dvrtest::callNames("second.so"), (std::vector<std::string>{"Load", "Unload"}));
  EXPECT_EQ(dvrtest::callNames("anonymous2.so"), (std::vector<std::string>{"Load", "Unload"}));
  const auto lines = queuedLogLines();
  for (const char* line : {"pluginId 1f already loaded from first.so trying to load second.so",
                           "pluginId 00 already loaded from anonymous1.so trying to load anonymous2.so"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  core->openPlugins();
  core->closePlugins();
  core->unloadPlugins();
}

// A plug-in with id 8 leaves the list before closing; as the log plug-in
// it stays open until the core itself goes.
TEST_F(LifeCycleTest, IdEightIsClosedOnlyWithTheCore) {
  const auto logPath = dvrtest::installPlugin("full", pluginFolder(), "LogPI.so");
  dvrtest::behaviour("LogPI.so").pluginId = testPluginId(8);
  auto logPlugin = Plugin::CreateAndLoad(logPath.string(), &DvrCore::eventReceiver, "");
  logPlugin->Open();
  DvrCoreTestPeer(*core).setLogPlugin(logPlugin);
  // Once the test drops its pointer, the core's log-plugin slot holds the plug-in.
  logPlugin.reset();
  install("camera.so", testPluginId(0x10));
  loadAndOpen();
  EXPECT_EQ(fileNames(core->openList()), (std::vector<std::string>{"camera.so", "LogPI.so"}));
  core->closePlugins();
  core->unloadPlugins();
  // Neither closePlugins nor unloadPlugins reaches the log plug-in; its last recorded call is
  // still Open.
  EXPECT_EQ(dvrtest::callNames("LogPI.so").back(), "Open");
  destroyCore();
  const auto names = dvrtest::callNames("LogPI.so");
  // Only destroying the core closes and unloads it, in that order.
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
            (std::vector<std::string>{"Close", "Unload"}));
}

}  // namespace

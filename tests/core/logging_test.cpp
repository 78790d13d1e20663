// The core's console lines as a terminal sees them: module names, the
// "PI.." fallback, line ends, and the parent's background switch.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core_fixture.h"
#include "log_sev.h"

namespace {

class LoggingTest : public CoreTest {
 protected:
  // Runs `body` with standard output going to a file; returns what it wrote.
  template <class Body>
  std::string captureStdout(Body body) {
    const auto path = dir.path() / "stdout.txt";
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    FILE* file = std::fopen(path.c_str(), "w");
    dup2(fileno(file), STDOUT_FILENO);
    body();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(file);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(LoggingTest, ModuleNamesFallBackToThePluginIdAndLineEndsAreStripped) {
  install("CameraPI.so", testPluginId(0x10));
  install("NoIdPI.so", 0);  // id bits 0: the core's name stays
  core->loadPlugins();
  const std::string out = captureStdout([&] {
    core->print(0, 25, "from the core");
    core->print(0x10, 25, "named\r\n");
    core->print(0x1f, 60, std::string_view("unnamed\n\0", 9));  // NUL stripped too
    core->print(0, 0, "\r\n\r\n");  // nothing left: no line at all
  });
  // Lines read "<colour>HH:MM:SS.mmm<cyan> <module><reset> <text>\n".
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> tails;
  while (std::getline(lines, line)) tails.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(tails, (std::vector<std::string>{"core\x1b[0m from the core", "camerapi\x1b[0m named",
                                             "PI1f\x1b[0m unnamed"}));
  EXPECT_TRUE(out.starts_with("\x1b[32m")) << out;
  EXPECT_NE(out.find("\n\x1b[38;5;227m"), std::string::npos) << out;
  core->openPlugins();
  core->closePlugins();
  core->unloadPlugins();
}

TEST_F(LoggingTest, CoreMessagesBelowTheThresholdAreNeitherFormattedNorSent) {
  const std::string out = captureStdout([&] {
    logSev<Debug>("hidden {}", 1);
    logSev<Info>("shown {:L}", 1234567);
  });
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find(" shown 1,234,567\n"), std::string::npos) << out;
  const auto queued = DvrCoreTestPeer(*core).drainQueue();
  ASSERT_EQ(queued.size(), 1u);
}

// After Stop nothing is queued: a line reaches the log plug-in directly, in
// an event buffer of its own, so a log plug-in that keeps it gives it back
// later with a decref as it does dispatched lines. Its own lines do not
// come back to it.
TEST_F(LoggingTest, AfterStopTheLogPluginGetsLinesInBuffersItMayKeep) {
  TestPluginBehaviour& behaviour = install("LogPI.so", testPluginId(8));
  behaviour.logInterest = kInterestConsumesLive;
  behaviour.onEventResult = 1;  // keeps every line
  auto logPlugin = Plugin::CreateAndLoad((pluginFolder() / "LogPI.so").string(),
                                         &DvrCore::eventReceiver, "");
  logPlugin->Open();
  DvrCoreTestPeer(*core).setLogPlugin(logPlugin);
  core->Stop();
  const uint32_t buffers = stat(evmem::kLiveBuffers);
  int ownLine = -1;
  captureStdout([&] {
    logSev<Warning>("after stop");
    ev::core::EventParms own = eventWith(ev::core::kKindLog, ev::core::kFlagLive | ev::core::kFlagText,
                                         testPluginId(8), "the log plug-in's own line");
    own.setTailWord(0, 50);
    ownLine = dvrtest::post("LogPI.so", own);
  });
  EXPECT_EQ(ownLine, 1);  // stopping: not queued either
  std::vector<dvrtest::CallRecord> lines;
  for (const auto& call : dvrtest::callsOf("LogPI.so"))
    if (call.call == "OnEvent") lines.push_back(call);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].payload, "after stop");
  EXPECT_EQ(stat(evmem::kLiveBuffers), buffers + 1);
  EXPECT_EQ(stat(evmem::kHolderBase + 8), 1u);

  ev::core::EventParms decref = ev::core::makeEvent(ev::core::kKindDecref, 0, testPluginId(8));
  decref.data = lines[0].inAs<ev::core::EventParms>().data;
  EXPECT_EQ(dvrtest::post("LogPI.so", decref), 0);
  EXPECT_EQ(stat(evmem::kLiveBuffers), buffers);
  EXPECT_EQ(stat(evmem::kHolderBase + 8), 0u);
}

void throwOnEvent(const char*, const char* call, const void*, void*) {
  if (std::string_view(call) == "OnEvent") throw std::runtime_error("log plug-in fails");
}

// After Stop, lines raised on the io thread reach the log plug-in there: a
// log plug-in that throws loses its line and keeps no reference, the next
// line still reaches it, and its exception is logged once in the minute.
TEST_F(LoggingTest, ALogPluginThatThrowsAfterStopLosesOnlyItsLine) {
  TestPluginBehaviour& behaviour = install("LogPI.so", testPluginId(8));
  behaviour.logInterest = kInterestConsumesLive;
  behaviour.hook = &throwOnEvent;
  auto logPlugin = Plugin::CreateAndLoad((pluginFolder() / "LogPI.so").string(),
                                         &DvrCore::eventReceiver, "");
  logPlugin->Open();
  DvrCoreTestPeer(*core).setLogPlugin(logPlugin);
  core->Stop();
  const uint32_t buffers = stat(evmem::kLiveBuffers);
  const std::string out = captureStdout([&] {
    logSev<Warning>("first");
    logSev<Warning>("second");
  });
  std::vector<std::string> lines;
  for (const auto& call : dvrtest::callsOf("LogPI.so"))
    if (call.call == "OnEvent") lines.push_back(call.payload);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(stat(evmem::kLiveBuffers), buffers);
  EXPECT_EQ(stat(evmem::kHolderBase + 8), 0u);
  const std::string complaint = "08:LogPI threw an exception from OnEvent: log plug-in fails";
  const auto at = out.find(complaint);
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(complaint, at + 1), std::string::npos) << out;
}

}  // namespace

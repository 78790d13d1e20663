// The core executable as its parent daemon sees it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc_packet.h"
#include "process_support.h"
#include "test_plugin_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace dvrtest;

ProcessRun runToEnd(const std::vector<std::string>& args, const fs::path& cwd) {
  return finishProcess(startProcess(args, cwd), cwd);
}

class ProcessTest : public ::testing::Test {
 protected:
  // A copy of the core with the sample plug-ins beside it, as installed.
  fs::path installCore(bool withPlugins) {
    if (withPlugins) installSamplePlugins(dir.path(), {"LogPI.so", "CameraPI.so", "RecorderPI.so"});
    return installCoreIn(dir.path());
  }

  dvrtest::TempDir dir;
};

TEST_F(ProcessTest, UsageTextAndStartUpFailures) {
  const std::string exe = installCore(false).string();
  const std::string usage = "core version 26.2.3.0\nUsage: " + exe + " <pipe>\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{exe, "-h"}, 0, usage},
      {{exe, "-x", "-help", "7"}, 0, usage},
      {{exe, "-h", "7"}, 0, usage},
      {{exe, "99"}, 2, "failed to initialize core\n"},  // not an open descriptor
      {{exe, "-x", "99", "-h"}, 2, "failed to initialize core\n"},
  };
  for (const Case& c : cases) {
    const ProcessRun run = runToEnd(c.args, dir.path());
    EXPECT_EQ(run.status, c.status) << c.args[1];
    // Start-up failures come after whatever the identity script printed.
    EXPECT_TRUE(c.status == 0 ? run.err == c.err : run.err.ends_with(c.err))
        << c.args[1] << ": " << run.err;
  }
}

// No descriptor, or text that reads as descriptor 0 (standard input, no
// socket here): the first read fails, the core logs the lost parent and
// shuts down normally.
TEST_F(ProcessTest, WithoutParentTheCoreStopsRightAfterStarting) {
  const std::string exe = installCore(false).string();
  for (const std::vector<std::string>& args : {std::vector<std::string>{exe}, {exe, "abc"}}) {
    const ProcessRun run = runToEnd(args, dir.path());
    EXPECT_EQ(run.status, 0) << args.size();
    EXPECT_NE(run.out.find("varreld ipc pipe disconnected"), std::string::npos) << run.out;
  }
}

// Every way the parent ends a run ends it cleanly, with status 0, after the
// plug-ins have streamed, closed and unloaded.
TEST_F(ProcessTest, StopPacketSigtermAndDisconnectAllShutDownCleanly) {
  const std::string exe = installCore(true).string();
  bool firstRun = true;
  for (const char* how : {"--stop-after", "--term-after", "--disconnect-after"}) {
    fs::remove(dir.path() / "core.log");
    const ProcessRun run = runToEnd(standinParentRun(exe, how, "2"), dir.path());
    EXPECT_EQ(run.status, 0) << how << "\n" << run.out << run.err;
    // Only the first run lacks the core.xml that every run saves.
    EXPECT_EQ(run.out.find("Config defaulted") != std::string::npos, firstRun) << how;
    firstRun = false;
    for (const char* line : {"Loaded plugin 10:CameraPI", "Opening 11:RecorderPI",
                             "Closing 10:CameraPI", "Unloading 11:RecorderPI",
                             "crypto round trip through the core: ok", "recorder got "})
      EXPECT_NE(run.out.find(line), std::string::npos) << how << ": " << line << "\n" << run.out;
    EXPECT_NE(readFile(dir.path() / "core.log").find("camera streaming started"),
              std::string::npos);
  }
  const std::string status = readFile(dir.path() / "core.xml");
  EXPECT_TRUE(status.starts_with("<?xml?>\n<zOVU>\n")) << status;
  EXPECT_NE(status.find("Filename=\"RecorderPI.so\""), std::string::npos);
}

TEST_F(ProcessTest, SecondSigtermChangesNothing) {
  const std::string exe = installCore(true).string();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const pid_t core = startProcess({exe, std::to_string(pair[1])}, dir.path(), pair[1]);
  close(pair[1]);
  // Running once it has saved its status document.
  for (int i = 0; i < 600 && !fs::exists(dir.path() / "core.xml"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Back to back, so the second one surely comes while the core shuts down
  // (once Run has returned the signal set is gone, as designed).
  kill(core, SIGTERM);
  kill(core, SIGTERM);
  const ProcessRun run = finishProcess(core, dir.path());
  close(pair[0]);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const auto closing = run.out.find("Closing 10:CameraPI");
  const auto unloading = run.out.find("Unloading 10:CameraPI");
  ASSERT_NE(closing, std::string::npos) << run.out;
  EXPECT_NE(unloading, std::string::npos);
  EXPECT_LT(closing, unloading);
}

}  // namespace

// The core executable as its parent daemon sees it.

#include <gtest/gtest.h>
#include <signal.h>
#include <grp.h>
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
    const std::string log = readFile(dir.path() / "core.log");
    EXPECT_NE(log.find("camera streaming started"), std::string::npos);
    // LogPI (id 8) closes after every other plug-in: their closing lines
    // reach its file, the last one included.
    EXPECT_NE(log.find("Unloading 11:RecorderPI"), std::string::npos) << how << "\n" << log;
  }
  const std::string status = readFile(dir.path() / "core.xml");
  EXPECT_TRUE(status.starts_with("<?xml?>\n<zOVU>\n")) << status;
  EXPECT_NE(status.find("Filename=\"RecorderPI.so\""), std::string::npos);
}

// A second SIGTERM that comes while the core closes its plug-ins: a
// plug-in whose Close waits for a gate keeps the core closing until the
// signal has been sent.
TEST_F(ProcessTest, SecondSigtermChangesNothing) {
  const std::string exe = installCore(true).string();
  fs::copy_file(fs::path(DVR_TEST_PLUGIN_DIR) / "misbehaving" / "gated_close.so",
                dir.path() / "plugins" / "GatedPI.so");
  keepFromOthers(dir.path() / "plugins" / "GatedPI.so");
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const pid_t core = startProcess({exe, std::to_string(pair[1])}, dir.path(), pair[1]);
  close(pair[1]);
  const auto outputHas = [&](const char* text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (readFile(dir.path() / "out.txt").find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  // Running once it has opened every plug-in.
  const bool opened = outputHas("Opening 37:GatedPI");
  kill(core, SIGTERM);
  const bool closing = opened && outputHas("Closing 37:GatedPI");
  kill(core, SIGTERM);
  std::ofstream(dir.path() / "close.gate").put('1');
  const ProcessRun run = finishProcess(core, dir.path());
  close(pair[0]);
  ASSERT_TRUE(closing) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const auto closingCamera = run.out.find("Closing 10:CameraPI");
  const auto unloadingCamera = run.out.find("Unloading 10:CameraPI");
  ASSERT_NE(closingCamera, std::string::npos) << run.out;
  EXPECT_NE(unloadingCamera, std::string::npos);
  EXPECT_LT(closingCamera, unloadingCamera);
  EXPECT_NE(run.err.find("gated_close: Unload"), std::string::npos) << run.err;
}

// The fields of a /proc task status file that tell its privileges.
struct TaskPrivileges {
  std::string capEff, capPrm, uids, gids;
};

TaskPrivileges privilegesOf(const fs::path& statusFile) {
  TaskPrivileges task;
  std::istringstream lines(readFile(statusFile));
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    const std::string key = line.substr(0, colon);
    if (key == "CapEff") task.capEff = value;
    if (key == "CapPrm") task.capPrm = value;
    if (key == "Uid") task.uids = value;
    if (key == "Gid") task.gids = value;
  }
  return task;
}

// A root core under a parent that runs as nobody takes on nobody's
// identity and keeps two capabilities on every thread: the io thread and
// the plug-ins' threads, which exist before the core narrows its sets,
// included.
TEST_F(ProcessTest, EveryThreadOfARootCoreUnderAnUnprivilegedParentKeepsTwoCapabilities) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  if (!emulator().empty()) GTEST_SKIP() << "the emulator's own threads share the process";
  const std::string exe = installCore(true).string();
  // nobody saves core.xml here; a folder of its own, not one others may write
  ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
  int control[2], ready[2], pair[2];
  ASSERT_EQ(pipe(control), 0);
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const pid_t parent = fork();
  if (parent == 0) {
    // The parent: starts the core as root, becomes nobody, and disconnects
    // when the test closes the control pipe. Its own process group lets the
    // test end both at a deadline.
    setpgid(0, 0);
    close(control[1]);
    const pid_t core = fork();
    if (core == 0) {
      // The core must hold only its own end, or it never sees the parent go.
      close(pair[0]);
      close(ready[1]);
      char none;
      if (read(ready[0], &none, 1) != 0) _exit(125);  // EOF: the parent is nobody now
      std::fflush(stdout);
      if (chdir(dir.path().c_str()) != 0 || !freopen("out.txt", "w", stdout)) _exit(126);
      const std::string fd = std::to_string(pair[1]);
      execl(exe.c_str(), exe.c_str(), fd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pair[1]);
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(124);
    close(ready[1]);  // the core may start
    char none;
    while (read(control[0], &none, 1) > 0) {
    }
    close(pair[0]);
    int status = 0;
    waitpid(core, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  close(control[0]);
  close(ready[0]);
  close(ready[1]);
  close(pair[0]);
  close(pair[1]);
  for (int i = 0; i < 600 && !fs::exists(dir.path() / "core.xml"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!fs::exists(dir.path() / "core.xml")) {
    close(control[1]);
    finishProcess(parent, dir.path(), std::chrono::seconds(30));
    FAIL() << "no status saved\n" << readFile(dir.path() / "out.txt");
  }

  pid_t core = -1;
  std::istringstream(readFile("/proc/" + std::to_string(parent) + "/task/" +
                              std::to_string(parent) + "/children")) >> core;
  ASSERT_GT(core, 0);
  std::vector<TaskPrivileges> tasks;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(core) + "/task"))
    tasks.push_back(privilegesOf(task.path() / "status"));
  close(control[1]);
  const ProcessRun run = finishProcess(parent, dir.path(), std::chrono::seconds(30));

  EXPECT_GE(tasks.size(), 3u);  // main, io and the camera's worker at least
  for (const TaskPrivileges& task : tasks) {
    EXPECT_EQ(task.capEff, "0000000000003000");
    EXPECT_EQ(task.capPrm, "0000000000003000");
    EXPECT_EQ(task.uids, "65534\t65534\t65534\t65534");
    EXPECT_EQ(task.gids, "65534\t65534\t65534\t65534");
  }
  EXPECT_FALSE(run.killed) << "the core did not stop when its parent went away";
  EXPECT_EQ(run.status, 0);
}

}  // namespace

namespace {

TEST(StandinParent, HelpPrintsTheOptionsAndSucceeds) {
  dvrtest::TempDir dir;
  for (const char* flag : {"-h", "--help"}) {
    const dvrtest::ProcessRun run =
        dvrtest::finishProcess(dvrtest::startProcess({DVR_STANDIN_PARENT, flag}, dir.path()), dir.path());
    EXPECT_EQ(run.status, 0) << flag << run.err;
    EXPECT_NE(run.out.find("--stop-after SECONDS"), std::string::npos) << flag << run.out;
  }
}

}  // namespace

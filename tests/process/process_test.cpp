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
#include "test_plugin_fixture.h"

namespace fs = std::filesystem;

namespace {

// The emulator that runs target binaries in a cross build (empty natively),
// split at the "|" the build put between its words.
std::vector<std::string> emulator() {
  std::vector<std::string> words;
  std::string all = DVR_EMULATOR;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = std::min(all.find('|', start), all.size());
    if (end > start) words.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

struct ProcessRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts `args` (through the emulator) in `cwd` with stdout and stderr in
// files; `keepFd` stays open in the child.
pid_t start(const std::vector<std::string>& args, const fs::path& cwd, int keepFd = -1) {
  std::vector<std::string> words = emulator();
  words.insert(words.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(cwd.c_str()) != 0) _exit(126);
  freopen("/dev/null", "r", stdin);
  freopen("out.txt", "w", stdout);
  freopen("err.txt", "w", stderr);
  for (int fd = 3; fd < 256; ++fd)
    if (fd != keepFd) close(fd);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

ProcessRun finish(pid_t pid, const fs::path& cwd) {
  ProcessRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readFile(cwd / "out.txt");
  run.err = readFile(cwd / "err.txt");
  return run;
}

ProcessRun runToEnd(const std::vector<std::string>& args, const fs::path& cwd) {
  return finish(start(args, cwd), cwd);
}

class ProcessTest : public ::testing::Test {
 protected:
  // A copy of the core with the sample plug-ins beside it, as installed.
  fs::path installCore(bool withPlugins) {
    const fs::path exe = dir.path() / "core";
    fs::copy_file(DVR_CORE_BINARY, exe);
    if (withPlugins) {
      fs::create_directories(dir.path() / "plugins");
      for (const char* name : {"LogPI.so", "CameraPI.so", "RecorderPI.so"})
        fs::copy_file(fs::path(DVR_SAMPLE_PLUGIN_DIR) / name, dir.path() / "plugins" / name);
    }
    return exe;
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
    // The clock starts once the core has saved its status, so a slow start
    // (sanitizers, emulation) never meets a signal before it can take it.
    std::vector<std::string> args = {DVR_STANDIN_PARENT, how, "2", "--ready-file", "core.xml"};
    for (const std::string& word : emulator()) args.insert(args.end(), {"--wrapper", word});
    args.insert(args.end(), {"--", exe});
    const ProcessRun run = runToEnd(args, dir.path());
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
  const pid_t core = start({exe, std::to_string(pair[1])}, dir.path(), pair[1]);
  close(pair[1]);
  // Running once it has saved its status document.
  for (int i = 0; i < 600 && !fs::exists(dir.path() / "core.xml"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Back to back, so the second one surely comes while the core shuts down
  // (once Run has returned the signal set is gone, as designed).
  kill(core, SIGTERM);
  kill(core, SIGTERM);
  const ProcessRun run = finish(core, dir.path());
  close(pair[0]);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const auto closing = run.out.find("Closing 10:CameraPI");
  const auto unloading = run.out.find("Unloading 10:CameraPI");
  ASSERT_NE(closing, std::string::npos) << run.out;
  EXPECT_NE(unloading, std::string::npos);
  EXPECT_LT(closing, unloading);
}

}  // namespace

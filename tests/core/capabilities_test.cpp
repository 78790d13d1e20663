// Narrowing the capabilities of every thread, read back from each thread's
// /proc status. Each case narrows a forked child, so the test process keeps
// its own sets; the child reports what it saw as lines through a pipe.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capabilities.h"

namespace {

namespace fs = std::filesystem;

pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

std::string effectiveCapabilities(const fs::path& status) {
  std::ifstream lines(status);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("CapEff:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 7));
  return "?";
}

std::string ownCapabilities() {
  return effectiveCapabilities("/proc/self/task/" + std::to_string(threadId()) + "/status");
}

// Threads a plug-in might run while the core narrows: one waiting on a
// condition, one in poll, one that blocks every signal until released.
class PluginLikeThreads {
 public:
  PluginLikeThreads() {
    if (pipe(wake_) != 0) std::abort();
    waiter_ = std::thread([this] { waitForEnd(); });
    poller_ = std::thread([this] { pollUntilWoken(); });
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);  // the new thread starts blocked
    blocker_ = std::thread([this] { blockUntilReleased(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_ == 3; });
  }

  // Lets the blocker unblock; returns its capabilities read right after.
  std::string releaseBlocker() {
    std::unique_lock lock(mutex_);
    released_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !blockerAfterRelease_.empty(); });
    return blockerAfterRelease_;
  }

  // Ends every thread; returns how often poll returned EINTR.
  int finish() {
    releaseBlocker();
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    }
    if (write(wake_[1], "", 1) != 1) std::abort();
    waiter_.join();
    poller_.join();
    blocker_.join();
    close(wake_[0]);
    close(wake_[1]);
    return interrupted_;
  }

  std::map<std::string, pid_t> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  void started(const char* role) {
    std::lock_guard lock(mutex_);
    ids_[role] = threadId();
    ++started_;
    changed_.notify_all();
  }

  void waitForEnd() {
    started("waiter");
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
  }

  void pollUntilWoken() {
    started("poller");
    pollfd woken{wake_[0], POLLIN, 0};
    while (poll(&woken, 1, -1) < 0 && errno == EINTR) ++interrupted_;
  }

  void blockUntilReleased() {
    started("blocker");
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return released_; });
    }
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);  // the pending signal narrows here
    const std::string caps = ownCapabilities();
    std::lock_guard lock(mutex_);
    blockerAfterRelease_ = caps;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, pid_t> ids_;
  int started_ = 0;
  bool released_ = false;
  bool ended_ = false;
  std::string blockerAfterRelease_;
  int interrupted_ = 0;  // the poller's own
  int wake_[2];
  std::thread waiter_, poller_, blocker_;
};

// What the child saw; lines of "key value..." words.
std::string reportOf(const CapabilityChange& change, const char* stage) {
  std::ostringstream report;
  report << stage << " error " << change.error << "\n";
  for (const auto& thread : change.unnarrowed)
    report << stage << " unnarrowed " << thread.tid << " " << thread.reason << "\n";
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    report << stage << " task " << task.path().filename().string() << " "
           << effectiveCapabilities(task.path() / "status") << "\n";
  return report.str();
}

std::string narrowInChild() {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string report;
    {
      PluginLikeThreads threads;
      for (const auto& [role, tid] : threads.ids())
        report += "role " + role + " " + std::to_string(tid) + "\n";
      report += reportOf(setProcessCapabilities(kCapsWhileRunning), "first");
      report += "blocker-released " + threads.releaseBlocker() + "\n";
      report += reportOf(setProcessCapabilities(0x1000), "second");
      report += "interrupted " + std::to_string(threads.finish()) + "\n";
    }
    const bool written = write(out[1], report.data(), report.size()) == ssize_t(report.size());
    _exit(written ? 0 : 1);
  }
  close(out[1]);
  std::string report;
  char chunk[4096];
  for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;)
    report.append(chunk, size_t(got));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "child failed\n";
  return report;
}

struct Seen {
  std::map<std::string, pid_t> roles;
  std::map<std::string, int> errors;
  std::map<std::string, std::map<pid_t, std::string>> unnarrowed;  // by stage
  std::map<std::string, std::map<pid_t, std::string>> tasks;       // CapEff by stage
  std::string blockerReleased;
  int interrupted = -1;
};

Seen parse(const std::string& report) {
  Seen seen;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, second, rest;
    words >> first >> second;
    std::getline(words >> std::ws, rest);
    if (first == "role") seen.roles[second] = std::stoi(rest);
    if (first == "blocker-released") seen.blockerReleased = second;
    if (first == "interrupted") seen.interrupted = std::stoi(second);
    if (second == "error") seen.errors[first] = std::stoi(rest);
    const auto space = rest.find(' ');
    if (second == "unnarrowed")
      seen.unnarrowed[first][std::stoi(rest.substr(0, space))] = rest.substr(space + 1);
    if (second == "task")
      seen.tasks[first][std::stoi(rest.substr(0, space))] = rest.substr(space + 1);
  }
  return seen;
}

// Two narrowings in a row: the first while one thread blocks every signal,
// the second after it unblocked. Every thread ends with the narrowed sets,
// the blocker as soon as it unblocks; only the blocker is reported, and a
// thread in poll sees EINTR at most once per narrowing.
TEST(Capabilities, EveryThreadIsNarrowedAndABlockingThreadIsReportedThenNarrowedLate) {
  if (geteuid() != 0) GTEST_SKIP() << "needs capabilities to narrow";
  const std::string report = narrowInChild();
  const Seen seen = parse(report);
  ASSERT_EQ(seen.roles.size(), 3u) << report;
  const pid_t blocker = seen.roles.at("blocker");
  EXPECT_EQ(seen.errors.at("first"), 0) << report;
  EXPECT_EQ(seen.errors.at("second"), 0) << report;

  // Threads not ours are an emulator's own (qemu-mipsel keeps one that
  // blocks every signal), which the guest cannot reach.
  const auto& firstMissed = seen.unnarrowed.at("first");
  ASSERT_EQ(firstMissed.count(blocker), 1u) << report;
  EXPECT_EQ(firstMissed.at(blocker), "it blocks signals") << report;
  for (const auto& [role, tid] : seen.roles)
    if (tid != blocker) {
      EXPECT_EQ(firstMissed.count(tid), 0u) << role << "\n" << report;
    }
  for (const auto& [tid, caps] : seen.tasks.at("first"))
    if (firstMissed.count(tid) == 0) {
      EXPECT_EQ(caps, "0000000000003000") << tid << "\n" << report;
    }
  EXPECT_NE(seen.tasks.at("first").at(blocker), "0000000000003000") << report;  // truly left out

  EXPECT_EQ(seen.blockerReleased, "0000000000003000") << report;

  const auto secondMissed = seen.unnarrowed.count("second") ? seen.unnarrowed.at("second")
                                                            : std::map<pid_t, std::string>{};
  for (const auto& [tid, caps] : seen.tasks.at("second"))
    if (secondMissed.count(tid) == 0) {
      EXPECT_EQ(caps, "0000000000001000") << tid << "\n" << report;
    }
  for (const auto& [role, tid] : seen.roles)
    EXPECT_EQ(secondMissed.count(tid), 0u) << role << "\n" << report;
  EXPECT_LE(seen.interrupted, 2) << report;
  EXPECT_GE(seen.interrupted, 0) << report;
}

}  // namespace

#include "capabilities.h"

#include <dirent.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A thread that has not taken the change by then is reported.
constexpr auto kAcknowledgeBound = std::chrono::seconds(2);
// Each round narrows the threads the previous rounds had not seen yet.
constexpr int kMaxRounds = 64;

std::atomic<uint32_t> broadcastMask{0};
std::atomic<int> acknowledged{0};
std::atomic<int> refused{0};

int setThisThreadCapabilities(uint32_t mask) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[2]{};
  data[0].effective = mask;
  data[0].permitted = mask;
  return syscall(SYS_capset, &header, data) == 0 ? 0 : errno;
}

// Runs on each signalled thread; only async-signal-safe work.
void onBroadcast(int) {
  const int savedErrno = errno;
  if (setThisThreadCapabilities(broadcastMask.load()) != 0) refused.fetch_add(1);
  acknowledged.fetch_add(1);
  errno = savedErrno;
}

pid_t currentThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

std::vector<pid_t> threadsOfProcess() {
  std::vector<pid_t> threads;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  while (const dirent* entry = readdir(tasks)) {
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0') threads.push_back(static_cast<pid_t>(tid));
  }
  closedir(tasks);
  return threads;
}

// Signals every thread not narrowed yet and waits for their answers;
// false when a round is not answered in time.
bool narrowOtherThreads(std::set<pid_t>& narrowed) {
  const int signal = SIGRTMAX;
  for (int round = 0; round < kMaxRounds; ++round) {
    acknowledged.store(0);
    int sent = 0;
    for (const pid_t tid : threadsOfProcess()) {
      if (!narrowed.insert(tid).second) continue;
      // A thread that has ended meanwhile needs nothing.
      if (syscall(SYS_tgkill, getpid(), tid, signal) == 0) ++sent;
    }
    if (sent == 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + kAcknowledgeBound;
    while (acknowledged.load() < sent) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return false;
}

}  // namespace

int setProcessCapabilities(uint32_t mask) {
  if (const int error = setThisThreadCapabilities(mask)) return error;
  static std::mutex oneBroadcastAtATime;
  std::lock_guard lock(oneBroadcastAtATime);
  broadcastMask.store(mask);
  refused.store(0);
  struct sigaction action {};
  action.sa_handler = &onBroadcast;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  if (sigaction(SIGRTMAX, &action, &previous) != 0) return errno;
  std::set<pid_t> narrowed{currentThread()};
  const bool answered = narrowOtherThreads(narrowed);
  sigaction(SIGRTMAX, &previous, nullptr);
  if (!answered) return ETIMEDOUT;
  return refused.load() == 0 ? 0 : EPERM;
}

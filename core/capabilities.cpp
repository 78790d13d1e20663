#include "capabilities.h"

#include <dirent.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "log_sev.h"

namespace {

// A thread that has not taken the change by then is reported.
constexpr auto kAnswerBound = std::chrono::seconds(2);
// Each round tells the threads the previous rounds had not seen yet.
constexpr int kMaxRounds = 64;

// The value sent with the signal: the thread's answer slot in the low
// bits, the broadcast's serial above them. An answer is that value with
// kAnswered set, and kRefused too when the thread's capset failed.
constexpr uint32_t kSlotBits = 12;
constexpr uint32_t kMaxThreads = 1u << kSlotBits;  // answer slots per broadcast
constexpr uint32_t kSerialMask = (1u << 18) - 1;
constexpr uint32_t kAnswered = 1u << 30;
constexpr uint32_t kRefused = 1u << 31;

// The mask of the latest broadcast: a late signal of an earlier one must
// not give back what a later one took away.
std::atomic<uint32_t> currentMask{0};
// One word per thread told, holding the value it was sent until it answers.
std::array<std::atomic<uint32_t>, kMaxThreads> answers{};

// SIGRTMAX is out of reach under user-mode emulation (the guest's 127 has
// no host signal), and the C library keeps the first real-time signals.
int broadcastSignal() { return SIGRTMIN + 4; }

int setThisThreadCapabilities(uint32_t mask) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[2]{};
  data[0].effective = mask;
  data[0].permitted = mask;
  return syscall(SYS_capset, &header, data) == 0 ? 0 : errno;
}

// Runs on each signalled thread; only async-signal-safe work. Only the
// thread sent `value` may swap its slot, so a stale signal answers nothing.
void onBroadcast(int, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const bool refused = setThisThreadCapabilities(currentMask.load()) != 0;
  if (info->si_code == SI_QUEUE) {
    const auto value = static_cast<uint32_t>(info->si_value.sival_int);
    uint32_t pending = value;
    answers[value % kMaxThreads].compare_exchange_strong(
        pending, value | kAnswered | (refused ? kRefused : 0));
  }
  errno = savedErrno;
}

int installHandlerOnce() {
  static const int error = [] {
    struct sigaction action {};
    action.sa_sigaction = &onBroadcast;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(broadcastSignal(), &action, nullptr) == 0 ? 0 : errno;
  }();
  return error;
}

pid_t currentThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool threadExists(pid_t tid) {
  return syscall(SYS_tgkill, getpid(), tid, 0) == 0 || errno != ESRCH;
}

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

std::string taskFile(pid_t tid, const char* name) {
  return "/proc/self/task/" + std::to_string(tid) + "/" + name;
}

std::string threadName(pid_t tid) {
  std::ifstream comm(taskFile(tid, "comm"));
  std::string name;
  std::getline(comm, name);
  return name;
}

bool blocksBroadcastSignal(pid_t tid) {
  std::ifstream status(taskFile(tid, "status"));
  std::string line;
  while (std::getline(status, line)) {
    unsigned long long blocked = 0;
    if (std::sscanf(line.c_str(), "SigBlk: %llx", &blocked) == 1)
      return (blocked >> (broadcastSignal() - 1)) & 1u;
  }
  return false;
}

int sendBroadcast(pid_t tid, uint32_t value) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = broadcastSignal();
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_value.sival_int = static_cast<int>(value);
  return syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, broadcastSignal(), &info) == 0 ? 0 : errno;
}

struct ToldThread {
  pid_t tid;
  uint32_t value;
  bool blocks;
};

// One change, from the first signal to the last report.
class Broadcast {
 public:
  explicit Broadcast(uint32_t serial) : serial_(serial & kSerialMask) {}

  // Tells every thread not told yet; false when none was left.
  bool tellNewThreads() {
    bool toldAny = false;
    for (const pid_t tid : threadsOfProcess()) {
      if (!seen_.insert(tid).second) continue;
      if (tell(tid)) toldAny = true;
    }
    return toldAny;
  }

  // Until every thread told has answered, blocks the signal or has ended,
  // or the bound has passed.
  void waitForAnswers() const {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
    while (anyAwaited() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::vector<UnnarrowedThread> unnarrowed() {
    for (const ToldThread& thread : told_) {
      const uint32_t answer = answers[thread.value % kMaxThreads].load();
      if (answer == (thread.value | kAnswered)) continue;
      if (answer & kAnswered)
        leftOut(thread.tid, "its capset was refused");
      else if (!threadExists(thread.tid))
        continue;  // ended: nothing left to narrow
      else if (thread.blocks)
        leftOut(thread.tid, "it blocks signals");
      else
        leftOut(thread.tid, "it did not answer within 2 s");
    }
    return std::move(unnarrowed_);
  }

  // Threads that kept appearing past the last round.
  void reportThreadsNotTold() {
    for (const pid_t tid : threadsOfProcess())
      if (seen_.count(tid) == 0) leftOut(tid, "it started while the change was under way");
  }

 private:
  bool tell(pid_t tid) {
    if (told_.size() == kMaxThreads) {
      leftOut(tid, "the process has more threads than one change can tell");
      return false;
    }
    const uint32_t value = (serial_ << kSlotBits) | static_cast<uint32_t>(told_.size());
    answers[value % kMaxThreads].store(value);
    if (const int error = sendBroadcast(tid, value)) {
      // A thread that has ended meanwhile needs nothing.
      if (error != ESRCH)
        leftOut(tid, std::string("the signal could not be sent: ") + std::strerror(error));
      return false;
    }
    told_.push_back({tid, value, blocksBroadcastSignal(tid)});
    return true;
  }

  bool anyAwaited() const {
    for (const ToldThread& thread : told_) {
      if (thread.blocks || (answers[thread.value % kMaxThreads].load() & kAnswered)) continue;
      if (threadExists(thread.tid)) return true;
    }
    return false;
  }

  void leftOut(pid_t tid, std::string reason) {
    unnarrowed_.push_back({tid, threadName(tid), std::move(reason)});
  }

  const uint32_t serial_;
  std::set<pid_t> seen_{currentThread()};
  std::vector<ToldThread> told_;
  std::vector<UnnarrowedThread> unnarrowed_;
};

}  // namespace

CapabilityChange setProcessCapabilities(uint32_t mask) {
  CapabilityChange change;
  if ((change.error = setThisThreadCapabilities(mask)) != 0) return change;
  static std::mutex oneBroadcastAtATime;
  static uint32_t serial = 0;
  std::lock_guard lock(oneBroadcastAtATime);
  if ((change.error = installHandlerOnce()) != 0) return change;
  currentMask.store(mask);
  Broadcast broadcast(++serial);
  int round = 0;
  for (; round < kMaxRounds && broadcast.tellNewThreads(); ++round) broadcast.waitForAnswers();
  if (round == kMaxRounds) broadcast.reportThreadsNotTold();
  change.unnarrowed = broadcast.unnarrowed();
  return change;
}

void narrowProcessCapabilities(uint32_t mask) {
  const CapabilityChange change = setProcessCapabilities(mask);
  if (change.error != 0) logSev<Warning>("capset failed: {}", std::strerror(change.error));
  for (const UnnarrowedThread& thread : change.unnarrowed)
    logSev<Warning>("capabilities not narrowed on thread {} ({}): {}", thread.tid, thread.name,
                    thread.reason);
}

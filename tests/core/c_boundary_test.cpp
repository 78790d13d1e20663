// Nothing the core does for a plug-in throws into the plug-in's C frame:
// posts through eventReceiver whose work cannot be done (no memory, no
// thread, no console, no random bytes) give a result, and the process
// lives on. Each row
// runs in a child process, where the limit it needs harms nobody else.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "core_fixture.h"
#include "crypto_service.h"
#include "log_sev.h"
#include "transformer.h"

using namespace ev::core;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators answer a failed allocation with a report of
// their own instead of a null pointer.
constexpr bool kAllocationFailuresReachTheCore = false;
#else
constexpr bool kAllocationFailuresReachTheCore = true;
#endif

// Runs `row` in a forked child; its result is the child's exit status
// (128 + signal when it died).
int inChild(const std::function<int()>& row) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) _exit(row());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Address space for what the process has mapped now and little more.
void limitAddressSpace() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
  const rlimit rl{limit, limit};
  setrlimit(RLIMIT_AS, &rl);
}

// No new thread or process for this user; root is not bound by the limit,
// so a root test process becomes nobody first.
void forbidNewThreads() {
  if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(90);
  const rlimit none{0, 0};
  setrlimit(RLIMIT_NPROC, &none);
}

// From now on the kernel answers getrandom with ENOSYS, as an old kernel
// would. Returns false where filters cannot be installed (an emulator).
bool refuseRandomBytes() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class CBoundaryTest : public CoreTest {
 protected:
  void SetUp() override {
    install("StoragePI.so", testPluginId(0x40));  // serves searches
    loadAndOpen();
    DvrCoreTestPeer(*core).drainQueue();
  }
  void TearDown() override {
    core->closePlugins();
    core->unloadPlugins();
  }

  // A search request for `length` bytes of `data`.
  static int postSearch(const char* data, uint32_t length) {
    EventParms search = makeEvent(kKindAlarm, kFlagLive, 0x0007);
    search.requestId = 5;
    search.data = const_cast<char*>(data);
    search.length = length;
    return DvrCore::eventReceiver(&search, nullptr);
  }
};

TEST_F(CBoundaryTest, PostsThatCannotBeServedGiveAResultNotAnException) {
  struct Case {
    const char* what;
    bool runs;
    std::function<int()> row;  // the post's result, as the child's status
    int expected;
  };
  const bool randomBytesCanBeRefused = inChild([] { return refuseRandomBytes() ? 0 : 1; }) == 0;
  const Case cases[] = {
      // The request's copy cannot be allocated; had it been, reading the
      // 3.75 GiB behind `data` would crash.
      {"no memory for a search request's copy", kAllocationFailuresReachTheCore,
       [] {
         limitAddressSpace();
         static const char data[16] = "last hour";
         return postSearch(data, 0xF0000000u);
       },
       1},
      {"no thread for a search", true,
       [] {
         forbidNewThreads();
         return postSearch("last hour", 9);
       },
       1},
      // The console cannot take the line; the line still travels on to the
      // log plug-in, so the post is accepted.
      {"a console on a full device", true,
       [] {
         if (!std::freopen("/dev/full", "w", stdout)) return 91;
         std::setvbuf(stdout, nullptr, _IOLBF, 0);
         logSev<Warning>("the core logs to a full console");
         EventParms line = makeEvent(kKindLog, kFlagLive | kFlagText, testPluginId(0x40));
         line.data = const_cast<char*>("a plug-in logs to a full console");
         line.length = 32;
         line.setTailWord(0, 50);
         return DvrCore::eventReceiver(&line, nullptr);
       },
       0},
      // The encryption fails as a whole; the plug-in's record stays as it
      // was. The child's status is the negated result.
      {"no random bytes for an encryption", randomBytesCanBeRefused,
       [] {
         if (!refuseRandomBytes()) return 92;
         char data[64] = "plain text";
         EventParms request = makeEvent(kKindCrypto, kCryptoEncrypt, testPluginId(0x40));
         request.data = data;
         request.length = sizeof data;
         request.setTailWord(0, 10);
         const int result = DvrCore::eventReceiver(&request, nullptr);
         const bool unchanged = std::strcmp(data, "plain text") == 0 && request.tailWord(0) == 10 &&
                                request.flags == kCryptoEncrypt;
         return unchanged ? -result : 93;
       },
       -CVarrelEncryptor::kRandomUnavailable},
  };
  for (const Case& c : cases) {
    if (!c.runs) continue;
    EXPECT_EQ(inChild(c.row), c.expected) << c.what;
  }
}

}  // namespace

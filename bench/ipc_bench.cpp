// Request/reply round trips per second between a plug-in and the parent
// daemon through the core, next to a raw socketpair echo between two
// threads of one process: the floor of any exchange over that socket.
//
//   bench_ipc [--all-cpus] [--runs N] [round trips]
//
// Each measurement is `round trips` long (default 10000) and is made --runs
// times (default 5).
//
// Everything runs in this one process, so neither side pays for process
// start-up and the floor is measured under the same machine load. A DvrCore
// is started the way main() starts it, Init(descriptor) then Run() on a
// thread of its own, with a temporary folder as its home (it is also the
// working directory, where the core keeps core.xml) whose plugins/ holds
// ipc_pinger.so; there is no LogPI.so, so the core runs without a log
// plug-in. Another thread plays the parent with the stand-in parent's reply
// rule: every request comes back with the same tag, type 1 and the payload
// echoed. The parent's first packet asks for background mode, which keeps
// the core's console quiet once it is read.
//
// The pinger times each run on its worker thread, from its first post to
// its last reply, in two ways (rows "woken worker" and "OnIpcResult"):
//   - the worker posts each request and sleeps until OnIpcResult wakes it:
//     worker -> io thread -> parent -> io thread -> worker, four thread
//     hand-overs per round trip, what a plug-in's blocking call costs;
//   - OnIpcResult posts the next request itself: io thread -> parent -> io
//     thread, the same two hand-overs as the floor, so the difference is
//     the core's own work (intake, copy, queue, framing, routing).
// The floor is one thread writing a packet of the same size and reading
// the echo that a second thread sends back. The runs of the three are
// alternated, so that a slow spell of the shared machine hits all alike;
// each figure is the median of the runs with min-max, and core/raw is the
// ratio of the medians.
//
// All threads run on one CPU unless --all-cpus is given. Spread over the
// CPUs of a virtual machine, a wake-up that crosses to an idle CPU can cost
// tens of microseconds; the four hand-overs then land there or not from one
// run to the next and the figure jumps tenfold, while the two-thread floor
// stays on one CPU by itself and is the same either way.

#include <dlfcn.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "dvr_core.h"
#include "packet_reader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kWarmUpRounds = 500;
constexpr uint32_t kReplyType = 1;
constexpr auto kLoadTimeout = std::chrono::seconds(10);

using PingerRun = int64_t (*)(uint32_t rounds, uint32_t payloadBytes, int chained);

bool sendAll(int fd, const char* bytes, std::size_t length) {
  std::size_t sent = 0;
  while (sent < length) {
    const ssize_t n = ::send(fd, bytes + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool receiveExactly(int fd, char* bytes, std::size_t length) {
  std::size_t received = 0;
  while (received < length) {
    const ssize_t n = ::recv(fd, bytes + received, length - received, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    received += static_cast<std::size_t>(n);
  }
  return true;
}

std::string packet(uint32_t tag, uint32_t type, const std::string& payload) {
  std::string bytes(ipc::kHeaderBytes, '\0');
  const uint32_t header[4] = {static_cast<uint32_t>(ipc::kHeaderBytes + payload.size()), tag,
                              type, 0};
  std::memcpy(bytes.data(), header, sizeof header);
  return bytes + payload;
}

// The stand-in parent's reply rule, until the core closes its end.
void answerUntilClosed(int fd) {
  ipc::PacketReader reader;
  std::vector<char> reply;
  for (;;) {
    const auto space = reader.freeSpace();
    const ssize_t n = ::recv(fd, space.data(), space.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    reader.consume(
        static_cast<std::size_t>(n),
        [&](std::string_view request) {
          reply.assign(request.begin(), request.end());
          std::memcpy(reply.data() + offsetof(ipc::PacketHeader, type), &kReplyType,
                      sizeof kReplyType);
          sendAll(fd, reply.data(), reply.size());
        },
        [](ipc::PacketReader::Damage) { std::fprintf(stderr, "parent: bad packet length\n"); });
  }
}

// A fresh folder that is the core's home and the working directory for
// the object's life.
class TempHome {
 public:
  TempHome()
      : path_(fs::temp_directory_path() / ("bench_ipc." + std::to_string(getpid()))),
        previous_(fs::current_path()) {
    fs::create_directories(path_ / "plugins");
    fs::current_path(path_);
  }
  ~TempHome() {
    fs::current_path(previous_);
    fs::remove_all(path_);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  fs::path previous_;
};

class CoreUnderTest {
 public:
  CoreUnderTest() {
    const fs::path pinger = home_.path() / "plugins" / "ipc_pinger.so";
    fs::copy_file(IPC_PINGER_PLUGIN, pinger);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) throw std::runtime_error("socketpair");
    parentEnd_ = ends[0];
    // Name, version and the background field, each ending in a NUL.
    static constexpr char kInfo[] = "bench_ipc\0" "1.0\0" "Background:true";
    const std::string info(kInfo, sizeof kInfo);
    const std::string infoPacket = packet(0, ipc::kTypeParentInfo, info);
    sendAll(parentEnd_, infoPacket.data(), infoPacket.size());

    core_ = std::make_unique<DvrCore>((home_.path() / "core").string());
    SetCore(core_.get());
    if (!core_->Init(ends[1])) throw std::runtime_error("core start-up failed");
    parent_ = std::thread(answerUntilClosed, parentEnd_);
    runner_ = std::thread([this] { core_->Run(); });
    run_ = findPinger(pinger);
  }

  ~CoreUnderTest() {
    const std::string stop = packet(0, ipc::kTypeStop, "");
    sendAll(parentEnd_, stop.data(), stop.size());
    runner_.join();
    if (pingerHandle_) dlclose(pingerHandle_);
    core_.reset();  // closes the core's end, which ends the parent's loop
    SetCore(nullptr);
    parent_.join();
    close(parentEnd_);
  }
  CoreUnderTest(const CoreUnderTest&) = delete;
  CoreUnderTest& operator=(const CoreUnderTest&) = delete;

  // Nanoseconds of `rounds` round trips; throws when one failed.
  int64_t roundTrips(uint32_t rounds, uint32_t payloadBytes, bool chained) {
    if (!run_) throw std::runtime_error("the core did not load ipc_pinger.so in time");
    const int64_t nanoseconds = run_(rounds, payloadBytes, chained);
    if (nanoseconds < 0) throw std::runtime_error("a round trip through the core failed");
    return nanoseconds;
  }

 private:
  // The core loads the library on its own thread; null when it has not
  // done so in time.
  PingerRun findPinger(const fs::path& path) {
    const auto deadline = Clock::now() + kLoadTimeout;
    while (!(pingerHandle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD))) {
      if (Clock::now() > deadline) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return reinterpret_cast<PingerRun>(dlsym(pingerHandle_, "ipc_pinger_run"));
  }

  TempHome home_;
  int parentEnd_ = -1;
  std::unique_ptr<DvrCore> core_;
  std::thread parent_;
  std::thread runner_;
  void* pingerHandle_ = nullptr;
  PingerRun run_ = nullptr;
};

// Nanoseconds of `rounds` echoes of a `packetBytes` packet over a
// socketpair between two threads.
int64_t rawEchoRoundTrips(uint32_t rounds, std::size_t packetBytes) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) throw std::runtime_error("socketpair");
  std::thread echo([&] {
    std::vector<char> buffer(packetBytes);
    for (uint32_t i = 0; i < rounds; ++i) {
      if (!receiveExactly(ends[1], buffer.data(), buffer.size())) return;
      if (!sendAll(ends[1], buffer.data(), buffer.size())) return;
    }
  });
  std::vector<char> request(packetBytes, 'q');
  std::vector<char> reply(packetBytes);
  bool intact = true;
  const auto start = Clock::now();
  for (uint32_t i = 0; i < rounds && intact; ++i) {
    request[ipc::kHeaderBytes] = static_cast<char>(i);
    intact = sendAll(ends[0], request.data(), request.size()) &&
             receiveExactly(ends[0], reply.data(), reply.size()) &&
             reply[ipc::kHeaderBytes] == request[ipc::kHeaderBytes];
  }
  const auto elapsed = Clock::now() - start;
  close(ends[0]);  // ends the echo thread early if a round failed
  echo.join();
  close(ends[1]);
  if (!intact) throw std::runtime_error("a raw echo round trip failed");
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
}

// Round trips per second and microseconds per round trip of each run.
struct Runs {
  std::vector<double> perSecond;
  std::vector<double> microseconds;

  void add(uint32_t rounds, int64_t nanoseconds) {
    perSecond.push_back(rounds * 1e9 / static_cast<double>(nanoseconds));
    microseconds.push_back(static_cast<double>(nanoseconds) / 1e3 / rounds);
  }
};

struct Measurement {
  const char* label;
  bool chained;
  Runs runs{};
};

void printRow(uint32_t payload, const Measurement& core, const Runs& raw) {
  const bench::Figure coreRate = bench::figureOf(core.runs.perSecond);
  const bench::Figure rawRate = bench::figureOf(raw.perSecond);
  std::printf("%-8u %-18s %24s %24s %20s %20s %8.2f\n", payload, core.label,
              bench::figureText(coreRate).c_str(), bench::figureText(rawRate).c_str(),
              bench::figureText(bench::figureOf(core.runs.microseconds), 2).c_str(),
              bench::figureText(bench::figureOf(raw.microseconds), 2).c_str(),
              bench::ratio(coreRate, rawRate));
}

// Threads started later inherit the calling thread's CPU set.
bool keepToCurrentCpu() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::takeRunsOption(argc, argv);
  const bool allCpus = argc > 1 && std::strcmp(argv[1], "--all-cpus") == 0;
  const int roundsArgument = allCpus ? 2 : 1;
  const uint32_t rounds =
      argc > roundsArgument
          ? static_cast<uint32_t>(std::strtoul(argv[roundsArgument], nullptr, 10))
          : 10000;
  if (rounds == 0 || argc > roundsArgument + 1) {
    std::fprintf(stderr, "usage: bench_ipc [--all-cpus] [--runs N] [round trips]\n");
    return 64;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool oneCpu = !allCpus && keepToCurrentCpu();
  try {
    CoreUnderTest core;
    std::printf("\n%u round trips per measurement, median of %d runs [min-max], %s; "
                "core/raw is the ratio of the medians\n",
                rounds, runs, oneCpu ? "all threads on one CPU" : "threads on any CPU");
    std::printf("%-8s %-18s %24s %24s %20s %20s %8s\n", "payload", "next request from",
                "core rt/s", "raw echo rt/s", "core us/rt", "raw us/rt", "core/raw");
    for (uint32_t payload : {64u, 4096u}) {
      const std::size_t packetBytes = ipc::kHeaderBytes + payload;
      Measurement modes[] = {{"woken worker", false}, {"OnIpcResult", true}};
      for (const Measurement& mode : modes) core.roundTrips(kWarmUpRounds, payload, mode.chained);
      rawEchoRoundTrips(kWarmUpRounds, packetBytes);
      Runs raw;
      for (int run = 0; run < runs; ++run) {
        for (Measurement& mode : modes)
          mode.runs.add(rounds, core.roundTrips(rounds, payload, mode.chained));
        raw.add(rounds, rawEchoRoundTrips(rounds, packetBytes));
      }
      for (const Measurement& mode : modes) printRow(payload, mode, raw);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ipc: %s\n", e.what());
    return 1;
  }
  return 0;
}

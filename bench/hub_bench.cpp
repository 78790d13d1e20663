// Events per second through the hub (eventReceiver -> queue -> dispatch ->
// four consuming plug-ins), next to ZeroMQ inproc PUB to four SUB sockets
// and to plain memcpy of the same payload bytes; then the memory and the
// allocations of a million queued small events.
//
//   bench_hub [--events N] [--runs N] [--row PAYLOAD:POSTERS]...
//
// Small rows post N events per run (default 400000), 64 KiB rows N/8.
// Every figure is the median of --runs runs (default 5) with min-max.

#include <dlfcn.h>
#include <sys/resource.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "dvr_core.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts every malloc of the process, to show the allocations per event.
std::atomic<uint64_t> mallocCalls{0};
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t size) {
  mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

namespace {

constexpr int kConsumers = 4;
constexpr uint32_t kPosterSource = 0x200000;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class HubUnderTest {
 public:
  HubUnderTest() : base_(fs::temp_directory_path() / ("bench_hub." + std::to_string(getpid()))) {
    fs::create_directories(base_ / "plugins");
    for (int i = 1; i <= kConsumers; ++i) {
      const fs::path copy = base_ / "plugins" / ("consumer" + std::to_string(i) + ".so");
      fs::copy_file(BENCH_CONSUMER_PLUGIN, copy);
      paths_.push_back(copy);
    }
    core_ = std::make_unique<DvrCore>((base_ / "core").string());
    SetCore(core_.get());
    core_->loadPlugins();
    core_->openPlugins();
    for (const auto& path : paths_) {
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
      counters_.push_back(reinterpret_cast<uint64_t (*)()>(dlsym(handle, "bench_consumer_received")));
    }
  }
  ~HubUnderTest() {
    stopDispatch();
    core_->closePlugins();
    core_->unloadPlugins();
    core_.reset();
    SetCore(nullptr);
    fs::remove_all(base_);
  }

  void startDispatch() { dispatcher_ = std::thread([this] { core_->dispatchEvents(); }); }
  void stopDispatch() {
    if (!dispatcher_.joinable()) return;
    core_->Stop();
    dispatcher_.join();
  }

  uint64_t delivered() const {
    uint64_t total = 0;
    for (auto* counter : counters_) total += counter();
    return total;
  }

  // Posts `events` records of `payload` bytes from `threads` threads.
  static void post(uint64_t events, std::size_t payload, int threads) {
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
      posters.emplace_back([=] {
        std::vector<char> bytes(payload, 'p');
        for (uint64_t i = t; i < events; i += threads) {
          ev::core::EventParms e =
              ev::core::makeEvent(ev::core::kKindAlarm, ev::core::kFlagLive, kPosterSource);
          e.length = static_cast<uint32_t>(payload);
          e.data = payload ? bytes.data() : nullptr;
          DvrCore::eventReceiver(&e, nullptr);
        }
      });
    }
    for (auto& poster : posters) poster.join();
  }

  // Events per second from the first post until all consumers have them.
  double run(uint64_t events, std::size_t payload, int threads) {
    const uint64_t target = delivered() + events * kConsumers;
    const auto start = Clock::now();
    post(events, payload, threads);
    // Poll gently: a spinning reader of the consumers' counters would take
    // CPU and cache lines from the dispatcher it is timing.
    while (delivered() < target) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return static_cast<double>(events) / secondsSince(start);
  }

 private:
  fs::path base_;
  std::vector<fs::path> paths_;
  std::vector<uint64_t (*)()> counters_;
  std::unique_ptr<DvrCore> core_;
  std::thread dispatcher_;
};

// The same pattern through ZeroMQ: `threads` PUB sockets, four SUB sockets
// on their own threads, no high-water marks (nothing may be dropped).
double zeromqRun(uint64_t events, std::size_t payload, int threads) {
  void* context = zmq_ctx_new();
  const int unlimited = 0;
  std::vector<void*> publishers;
  for (int t = 0; t < threads; ++t) {
    void* pub = zmq_socket(context, ZMQ_PUB);
    zmq_setsockopt(pub, ZMQ_SNDHWM, &unlimited, sizeof unlimited);
    zmq_bind(pub, ("inproc://pub" + std::to_string(t)).c_str());
    publishers.push_back(pub);
  }
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> subscribers;
  for (int s = 0; s < kConsumers; ++s) {
    subscribers.emplace_back([&, s] {
      void* sub = zmq_socket(context, ZMQ_SUB);
      zmq_setsockopt(sub, ZMQ_RCVHWM, &unlimited, sizeof unlimited);
      zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
      for (int t = 0; t < threads; ++t) zmq_connect(sub, ("inproc://pub" + std::to_string(t)).c_str());
      ready.fetch_add(1);
      std::vector<char> buffer(payload + 1);
      uint64_t checksum = 0;
      for (uint64_t i = 0; i < events; ++i) {
        zmq_recv(sub, buffer.data(), buffer.size(), 0);
        checksum += static_cast<unsigned char>(buffer[0]);
      }
      (void)s;
      (void)checksum;
      zmq_close(sub);
    });
  }
  while (ready.load() < kConsumers) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // subscriptions settle
  const auto start = Clock::now();
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      std::vector<char> bytes(payload, 'p');
      for (uint64_t i = t; i < events; i += threads) zmq_send(publishers[t], bytes.data(), payload, 0);
    });
  }
  for (auto& poster : posters) poster.join();
  for (auto& subscriber : subscribers) subscriber.join();
  const double rate = static_cast<double>(events) / secondsSince(start);
  for (void* pub : publishers) zmq_close(pub);
  zmq_ctx_term(context);
  return rate;
}

double memcpyRun(uint64_t events, std::size_t payload) {
  std::vector<char> source(payload, 'p');
  std::vector<char> target(payload);
  const auto start = Clock::now();
  for (uint64_t i = 0; i < events; ++i) {
    source[0] = static_cast<char>(i);
    std::memcpy(target.data(), source.data(), payload);
    asm volatile("" : : "r"(target.data()) : "memory");
  }
  return static_cast<double>(events) / secondsSince(start);
}

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

using bench::Figure;
using bench::figureOf;

// A row without payload bytes has no memcpy figure.
std::string rateText(const Figure& f) { return f.median == 0 ? "-" : bench::figureText(f); }

struct Row {
  std::size_t payload;
  int posters;
};

struct Options {
  uint64_t smallEvents = 400000;
  int runs = bench::kDefaultRuns;
  std::vector<Row> rows;
};

// bench_hub [--events N] [--runs N] [--row PAYLOAD:POSTERS]...
Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--events") options.smallEvents = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--runs") options.runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--row") {
      char* colon = nullptr;
      const std::size_t payload = std::strtoull(argv[i + 1], &colon, 10);
      options.rows.push_back({payload, *colon == ':' ? std::atoi(colon + 1) : 1});
    }
  }
  if (options.rows.empty()) {
    for (std::size_t payload : {std::size_t{0}, std::size_t{64}, std::size_t{65536}})
      for (int posters : {1, 4}) options.rows.push_back({payload, posters});
  }
  return options;
}

// A million small events queued before dispatch starts: memory and
// allocations of the queue and the payload copies.
void measureQueuedMillion(HubUnderTest& hub) {
  const long residentBefore = peakResidentKiB();
  const uint64_t mallocsBefore = mallocCalls.load();
  HubUnderTest::post(1000000, 64, 1);
  const double allocationsPerEvent =
      static_cast<double>(mallocCalls.load() - mallocsBefore) / 1000000.0;
  const long residentQueued = peakResidentKiB();
  hub.startDispatch();
  while (hub.delivered() < 1000000ull * kConsumers) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("peak resident memory with 1,000,000 queued 64-byte events: %ld MiB "
              "(before: %ld MiB)\n",
              residentQueued / 1024, residentBefore / 1024);
  std::printf("allocations per queued payload-carrying event: %.3f\n", allocationsPerEvent);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  const uint64_t largeEvents = std::max<uint64_t>(options.smallEvents / 8, 1000);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  HubUnderTest hub;
  measureQueuedMillion(hub);

  std::printf("\nevents per second, median of %d runs [min-max]; ratios of the medians\n",
              options.runs);
  std::printf("%-8s %-8s %28s %28s %28s %8s %10s\n", "payload", "posters", "hub", "zeromq",
              "memcpy", "hub/zmq", "hub/memcpy");
  for (const Row& row : options.rows) {
    const uint64_t events = row.payload > 1024 ? largeEvents : options.smallEvents;
    std::vector<double> hubRates, zmqRates, copyRates;
    // Alternated, so a slow spell of the machine hits all three alike.
    for (int run = 0; run < options.runs; ++run) {
      hubRates.push_back(hub.run(events, row.payload, row.posters));
      zmqRates.push_back(zeromqRun(events, row.payload, row.posters));
      copyRates.push_back(row.payload ? memcpyRun(events, row.payload) : 0);
    }
    const Figure hubRate = figureOf(hubRates), zmqRate = figureOf(zmqRates),
                 copyRate = figureOf(copyRates);
    char copyRatio[16] = "-";
    if (copyRate.median > 0) std::snprintf(copyRatio, sizeof copyRatio, "%.2f", hubRate.median / copyRate.median);
    std::printf("%-8zu %-8d %28s %28s %28s %8.2f %10s\n", row.payload, row.posters,
                rateText(hubRate).c_str(), rateText(zmqRate).c_str(), rateText(copyRate).c_str(),
                hubRate.median / zmqRate.median, copyRatio);
  }
  return 0;
}

// What a recorder owner feels at a real load: how late a frame reaches its
// consumers, and how much CPU the routing costs per frame. The hub (a
// DvrCore in this process, four consuming plug-ins) next to the same load
// through ZeroMQ inproc PUB/SUB (four PUB sockets, four SUB sockets on
// threads of their own, no high-water marks).
//
// The load: 64 video streams at 30 frames/s (groups of 30 frames: a key
// frame of 100 KB, then 15 KB frames) and 64 audio streams at 50 packets/s
// (320 bytes), posted from 4 threads (16 video and 16 audio streams each),
// each frame on its own due time of a steady schedule. The streams are
// spread evenly over their period and each camera's groups are out of step
// with the others', as independent cameras are: nothing arrives in bursts.
// A stream opens on a key frame, so the core's key-frame alignment takes it
// from its first frame. Consumer 1 (subscriber 1) keeps every payload for
// 200 ms, as a recorder writing to disk, and gives it back from a thread of
// its own; the others are done with a frame when it returns.
//
// cpu/frame: the CPU time of the whole process (CLOCK_PROCESS_CPUTIME_ID,
// all threads) from the first post until every consumer has every frame
// and the recorder has given the last one back, divided by the frames
// posted. It counts the posting threads (stamping, sleeping to the next
// due frame, the post itself with its one copy of the payload), the
// routing (the hub's queue and dispatch thread, ZeroMQ's pipes and
// wake-ups), the four consumers filing the delay, and the recorder's
// release thread. Setting up and tearing down the core or the sockets is
// outside. The same schedule with nothing posted is measured in every
// round too; the ratio compares the routing's CPU, each side's figure less
// that schedule's median.
//
// p50/p99/p99.9: the delay from the poster's stamp (steady clock, the first
// 8 bytes of the payload, written just before the post) to the consumer
// reading it, over every frame each of the four consumers received.
//
//   bench_load [--seconds N] [--runs N] [--scale N]
//
// Each side runs N times (default 5, hub and ZeroMQ alternating), each run
// N seconds (default 30); figures are the median of the runs with min–max.
// A third run of each round hands every stamp to one sleeping thread
// through a condition variable on the same schedule: the floor this
// machine puts under any router's latency.
// --scale divides the stream counts (1, 2, 4, 8 or 16), for machines or
// emulators too slow for the full load; it is printed with the results.

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "dvr_core.h"
#include "load_latency.h"

namespace fs = std::filesystem;
using load::Clock;

namespace {

constexpr int kConsumers = 4;
constexpr int kPosters = 4;
constexpr uint32_t kStreamsPerPoster = 16;  // of each kind, before --scale
constexpr uint32_t kGop = 30;
constexpr uint32_t kKeyFrameBytes = 100 * 1024;
constexpr uint32_t kFrameBytes = 15 * 1024;
constexpr uint32_t kAudioBytes = 320;
constexpr int64_t kVideoPeriodNs = 1'000'000'000 / 30;
constexpr int64_t kAudioPeriodNs = 20'000'000;
// Each posting thread posts as a capture plug-in of its own would: ids
// 0x20..0x23, the stream number in the low bits of the source word.
constexpr uint32_t kFirstPosterId = 0x20;

struct Options {
  int seconds = 30;
  int runs = 5;
  uint32_t scale = 1;
};

uint32_t streamsPerPoster(const Options& options) { return kStreamsPerPoster / options.scale; }
uint32_t streamsOfEachKind(const Options& options) { return streamsPerPoster(options) * kPosters; }

// ---- the schedule -------------------------------------------------------

struct Frame {
  uint32_t kind;
  uint32_t stream;
  uint32_t source;
  uint32_t bytes;
  bool keyFrame;
};

// One stream of one posting thread: frame n is due `phase + n * period`
// after the start of the run.
struct Stream {
  uint32_t kind;
  uint32_t number;  // 0..63 among the streams of its kind
  uint32_t source;
  int64_t phaseNs;
  uint64_t frame = 0;
  int64_t dueNs = 0;

  int64_t periodDueNs(uint64_t n) const {
    if (kind == ev::core::kKindAudio) return static_cast<int64_t>(n) * kAudioPeriodNs;
    return static_cast<int64_t>(n * 1'000'000'000ull / 30);  // no drift from a rounded period
  }
  void advance() { dueNs = phaseNs + periodDueNs(++frame); }

  // A camera's groups start where its stream number puts them, so the key
  // frames of 64 cameras do not all come in the same 33 ms; the first frame
  // of a stream is always a key frame.
  Frame current() const {
    if (kind == ev::core::kKindAudio) return {kind, number, source, kAudioBytes, false};
    const bool key = frame == 0 || (frame + number) % kGop == 0;
    return {kind, number, source, key ? kKeyFrameBytes : kFrameBytes, key};
  }
};

std::vector<Stream> streamsOf(int poster, const Options& options) {
  const uint32_t perPoster = streamsPerPoster(options);
  const uint32_t total = streamsOfEachKind(options);
  const uint32_t source = (kFirstPosterId + static_cast<uint32_t>(poster)) << 16;
  std::vector<Stream> streams;
  for (uint32_t i = 0; i < perPoster; ++i) {
    const uint32_t number = static_cast<uint32_t>(poster) * perPoster + i;
    // Video and audio evenly over their periods; audio half a step later,
    // so the two kinds do not fall due together.
    const int64_t videoPhase = kVideoPeriodNs * number / total;
    const int64_t audioPhase = kAudioPeriodNs * (2 * number + 1) / (2 * total);
    streams.push_back({ev::core::kKindVideo, number, source | number, videoPhase, 0, videoPhase});
    streams.push_back({ev::core::kKindAudio, number, source | number, audioPhase, 0, audioPhase});
  }
  return streams;
}

struct PostCounts {
  uint64_t posted = 0;
  uint64_t refused = 0;
};

// Runs one posting thread's schedule from `start` for the run's length.
// `post(frame, payload)` posts one stamped frame, false when refused.
template <typename Post>
PostCounts runSchedule(int poster, const Options& options, Clock::time_point start, Post&& post) {
  std::vector<Stream> streams = streamsOf(poster, options);
  std::vector<char> payload(kKeyFrameBytes, 'f');
  const int64_t endNs = int64_t{options.seconds} * 1'000'000'000;
  PostCounts counts;
  for (;;) {
    Stream& next = *std::min_element(streams.begin(), streams.end(),
                                     [](const Stream& a, const Stream& b) { return a.dueNs < b.dueNs; });
    if (next.dueNs >= endNs) break;
    // Late frames go at once; the schedule, not the last post, sets the
    // next due time, so one late frame does not shift the rest.
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(next.dueNs));
    load::stamp(payload.data());
    if (!post(next.current(), payload.data())) ++counts.refused;
    ++counts.posted;
    next.advance();
  }
  return counts;
}

// Starts the posting threads a little after now (so they all start on the
// same schedule) and waits for them.
template <typename Post>
PostCounts postLoad(const Options& options, Post post) {
  const auto start = Clock::now() + std::chrono::milliseconds(5);
  std::vector<PostCounts> counts(kPosters);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      counts[p] = runSchedule(p, options, start, [&](const Frame& f, char* payload) { return post(p, f, payload); });
    });
  for (auto& poster : posters) poster.join();
  PostCounts total;
  for (const PostCounts& c : counts) {
    total.posted += c.posted;
    total.refused += c.refused;
  }
  return total;
}

// ---- measuring ----------------------------------------------------------

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct RunFigures {
  double cpuPerFrameUs = 0;
  double p50 = 0;
  double p99 = 0;
  double p999 = 0;
  double max = 0;
  uint64_t posted = 0;
  uint64_t refused = 0;
  uint64_t notKept = 0;
};

RunFigures figuresOf(const load::LatencyHistogram& delays, double cpuSeconds, const PostCounts& counts) {
  RunFigures figures;
  figures.cpuPerFrameUs = counts.posted ? cpuSeconds * 1e6 / static_cast<double>(counts.posted) : 0;
  figures.p50 = delays.percentileUs(0.50);
  figures.p99 = delays.percentileUs(0.99);
  figures.p999 = delays.percentileUs(0.999);
  figures.max = delays.maxUs();
  figures.posted = counts.posted;
  figures.refused = counts.refused;
  return figures;
}

// Waits without spinning: a tight loop here would take CPU the run counts.
template <typename Done>
void waitUntil(Done done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---- the hub ------------------------------------------------------------

class HubUnderTest {
 public:
  HubUnderTest() : base_(fs::temp_directory_path() / ("bench_load." + std::to_string(getpid()))) {
    fs::create_directories(base_ / "plugins");
    for (int i = 1; i <= kConsumers; ++i) {
      const fs::path copy = base_ / "plugins" / ("consumer" + std::to_string(i) + ".so");
      fs::copy_file(LOAD_CONSUMER_PLUGIN, copy);
      paths_.push_back(copy);
    }
    core_ = std::make_unique<DvrCore>((base_ / "core").string());
    SetCore(core_.get());
    core_->loadPlugins();
    core_->openPlugins();
    for (const auto& path : paths_) consumers_.push_back(Consumer::of(path));
    dispatcher_ = std::thread([this] { core_->dispatchEvents(); });
  }
  ~HubUnderTest() {
    core_->Stop();
    dispatcher_.join();
    core_->closePlugins();
    core_->unloadPlugins();
    core_.reset();
    SetCore(nullptr);
    fs::remove_all(base_);
  }

  int recorder() const {
    for (int i = 0; i < kConsumers; ++i)
      if (consumers_[i].keeps()) return i + 1;
    return 0;
  }

  RunFigures run(const Options& options) {
    startClean();
    const double cpuBefore = processCpuSeconds();
    const PostCounts counts =
        postLoad(options, [](int, const Frame& frame, char* payload) { return post(frame, payload); });
    const uint64_t accepted = counts.posted - counts.refused;
    waitUntil([&] { return everyConsumerHas(accepted) && held() == 0; });
    const double cpuSeconds = processCpuSeconds() - cpuBefore;

    load::LatencyHistogram delays;
    uint64_t notKept = 0;
    for (const Consumer& consumer : consumers_) {
      delays.add(*consumer.delays());
      notKept += consumer.refusedToKeep();
    }
    RunFigures figures = figuresOf(delays, cpuSeconds, counts);
    figures.notKept = notKept;
    return figures;
  }

 private:
  // The functions a copy of the consumer plug-in exports for the bench.
  struct Consumer {
    uint64_t (*received)();
    const load::LatencyHistogram* (*delays)();
    uint64_t (*held)();
    uint64_t (*refusedToKeep)();
    bool (*keeps)();
    void (*reset)();

    static Consumer of(const fs::path& path) {
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
      if (handle == nullptr) {
        std::fprintf(stderr, "bench_load: %s is not loaded\n", path.c_str());
        std::exit(1);
      }
      Consumer c{};
      resolve(handle, "load_consumer_received", c.received);
      resolve(handle, "load_consumer_delays", c.delays);
      resolve(handle, "load_consumer_held", c.held);
      resolve(handle, "load_consumer_refused_to_keep", c.refusedToKeep);
      resolve(handle, "load_consumer_keeps", c.keeps);
      resolve(handle, "load_consumer_reset", c.reset);
      // The core holds its own reference: the library stays loaded.
      dlclose(handle);
      return c;
    }
    template <typename Fn>
    static void resolve(void* handle, const char* name, Fn& fn) {
      fn = reinterpret_cast<Fn>(dlsym(handle, name));
      if (fn == nullptr) {
        std::fprintf(stderr, "bench_load: the consumer plug-in has no %s\n", name);
        std::exit(1);
      }
    }
  };

  static bool post(const Frame& frame, char* payload) {
    ev::core::EventParms e = ev::core::makeEvent(frame.kind, ev::core::kFlagLive, frame.source);
    e.length = frame.bytes;
    e.data = payload;
    // Frame type in bits 0..1 of tail byte 10: 1 marks a key frame.
    e.tail[10] = frame.keyFrame ? 1 : 2;
    return DvrCore::eventReceiver(&e, nullptr) == 0;
  }

  // A run starts on an idle hub: nothing queued, nothing on its way to a
  // consumer, no payload alive (the recorder has given everything back).
  void startClean() {
    waitUntil([&] {
      return core_->queuedEvents() == 0 && evmem::stats[evmem::kLiveBuffers].load() == 0 && held() == 0;
    });
    for (const Consumer& consumer : consumers_) consumer.reset();
  }

  bool everyConsumerHas(uint64_t frames) const {
    for (const Consumer& consumer : consumers_)
      if (consumer.received() < frames) return false;
    return true;
  }
  uint64_t held() const {
    uint64_t total = 0;
    for (const Consumer& consumer : consumers_) total += consumer.held();
    return total;
  }

  fs::path base_;
  std::vector<fs::path> paths_;
  std::vector<Consumer> consumers_;
  std::unique_ptr<DvrCore> core_;
  std::thread dispatcher_;
};

// ---- ZeroMQ -------------------------------------------------------------

// One SUB socket on its own thread, connected to every PUB socket. Each
// publisher ends its run with an empty message; the subscriber stops after
// the last publisher's. Subscriber 1 keeps every message for 200 ms and a
// thread of its own closes it, so the payload is shared and released as
// the hub's recorder shares and releases it.
class Subscriber {
 public:
  Subscriber(void* context, bool keeps) : context_(context), keeps_(keeps) {}

  // Connects on the subscriber's thread, then receives until every
  // publisher has ended.
  void start(std::atomic<int>& ready) {
    thread_ = std::thread([this, &ready] {
      void* socket = connect();
      ready.fetch_add(1);
      receive(socket);
      zmq_close(socket);
    });
    if (keeps_) releaser_ = std::thread([this] {
      load::releaseUntilStopped(kept_, stopReleasing_, [](zmq_msg_t& message) { zmq_msg_close(&message); });
    });
  }
  // Returns once every publisher has ended and nothing is kept any more.
  void waitUntilDone() {
    thread_.join();
    waitUntil([&] { return kept_.held() == 0; });
  }
  void stopReleasing() {
    stopReleasing_.store(true);
    if (releaser_.joinable()) releaser_.join();
  }

  const load::LatencyHistogram& delays() const { return delays_; }
  uint64_t refusedToKeep() const { return refusedToKeep_; }

 private:
  void* connect() {
    void* socket = zmq_socket(context_, ZMQ_SUB);
    const int unlimited = 0;
    const int noLinger = 0;
    zmq_setsockopt(socket, ZMQ_RCVHWM, &unlimited, sizeof unlimited);
    zmq_setsockopt(socket, ZMQ_LINGER, &noLinger, sizeof noLinger);
    zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
    for (int p = 0; p < kPosters; ++p) zmq_connect(socket, ("inproc://load" + std::to_string(p)).c_str());
    return socket;
  }

  void receive(void* socket) {
    int ended = 0;
    while (ended < kPosters) {
      zmq_msg_t spare;
      zmq_msg_t* slot = keeps_ ? kept_.freeSlot() : nullptr;
      if (keeps_ && slot == nullptr) ++refusedToKeep_;
      zmq_msg_t* message = slot ? slot : &spare;
      zmq_msg_init(message);
      if (zmq_msg_recv(message, socket, 0) < 0) {
        zmq_msg_close(message);
        continue;
      }
      if (zmq_msg_size(message) < sizeof(int64_t)) {
        ++ended;
        zmq_msg_close(message);
        continue;
      }
      delays_.record(load::delayNsOf(zmq_msg_data(message)));
      if (message == slot)
        kept_.commit(Clock::now() + load::kKeepFor);
      else
        zmq_msg_close(message);
    }
  }

  void* context_;
  const bool keeps_;
  std::thread thread_;
  std::thread releaser_;
  load::LatencyHistogram delays_;
  uint64_t refusedToKeep_ = 0;
  load::KeepRing<zmq_msg_t> kept_{load::kKeepCapacity};
  std::atomic<bool> stopReleasing_{false};
};

RunFigures zeromqRun(const Options& options) {
  void* context = zmq_ctx_new();
  const int unlimited = 0;
  const int noLinger = 0;
  std::vector<void*> publishers;
  for (int p = 0; p < kPosters; ++p) {
    void* pub = zmq_socket(context, ZMQ_PUB);
    zmq_setsockopt(pub, ZMQ_SNDHWM, &unlimited, sizeof unlimited);
    zmq_setsockopt(pub, ZMQ_LINGER, &noLinger, sizeof noLinger);
    zmq_bind(pub, ("inproc://load" + std::to_string(p)).c_str());
    publishers.push_back(pub);
  }
  std::vector<std::unique_ptr<Subscriber>> subscribers;
  std::atomic<int> ready{0};
  for (int s = 0; s < kConsumers; ++s) {
    subscribers.push_back(std::make_unique<Subscriber>(context, s == 0));
    subscribers.back()->start(ready);
  }
  waitUntil([&] { return ready.load() == kConsumers; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // subscriptions settle

  const double cpuBefore = processCpuSeconds();
  const PostCounts counts = postLoad(options, [&](int poster, const Frame& frame, char* payload) {
    return zmq_send(publishers[poster], payload, frame.bytes, 0) == static_cast<int>(frame.bytes);
  });
  const char end = 0;
  for (void* pub : publishers) zmq_send(pub, &end, 0, 0);
  for (auto& subscriber : subscribers) subscriber->waitUntilDone();
  const double cpuSeconds = processCpuSeconds() - cpuBefore;

  load::LatencyHistogram delays;
  uint64_t notKept = 0;
  for (auto& subscriber : subscribers) {
    subscriber->stopReleasing();
    delays.add(subscriber->delays());
    notKept += subscriber->refusedToKeep();
  }
  for (void* pub : publishers) zmq_close(pub);
  zmq_ctx_term(context);
  RunFigures figures = figuresOf(delays, cpuSeconds, counts);
  figures.notKept = notKept;
  return figures;
}

// The schedule with nothing behind it: what stamping and sleeping to each
// due frame cost by themselves, a floor under both sides' cpu/frame.
double scheduleAloneCpuPerFrameUs(Options options) {
  options.seconds = std::min(options.seconds, 10);
  const double cpuBefore = processCpuSeconds();
  const PostCounts counts = postLoad(options, [](int, const Frame&, char* payload) {
    asm volatile("" : : "r"(payload) : "memory");
    return true;
  });
  return (processCpuSeconds() - cpuBefore) * 1e6 / static_cast<double>(counts.posted);
}

// The machine's own floor under the latency figures: the same schedule,
// each stamp handed to one sleeping thread through a mutex and a condition
// variable, the least a router that sleeps when idle does. On a virtual
// machine its tail is the wake-up of an idle virtual CPU.
RunFigures handOverFloor(Options options) {
  options.seconds = std::min(options.seconds, 10);
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<int64_t> stamps;
  bool done = false;
  auto delays = std::make_unique<load::LatencyHistogram>();
  delays->clear();
  std::thread receiver([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return done || !stamps.empty(); });
      for (; !stamps.empty(); stamps.pop_front()) delays->record(load::nowNs() - stamps.front());
      if (done) return;
    }
  });
  const double cpuBefore = processCpuSeconds();
  const PostCounts counts = postLoad(options, [&](int, const Frame&, char* payload) {
    int64_t posted;
    std::memcpy(&posted, payload, sizeof posted);
    {
      std::lock_guard lock(mutex);
      stamps.push_back(posted);
    }
    wake.notify_one();
    return true;
  });
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  wake.notify_one();
  receiver.join();
  return figuresOf(*delays, processCpuSeconds() - cpuBefore, counts);
}

// ---- reporting ----------------------------------------------------------

bench::Figure spreadOf(const std::vector<RunFigures>& runs, double RunFigures::*figure) {
  std::vector<double> values;
  for (const RunFigures& run : runs) values.push_back(run.*figure);
  return bench::figureOf(std::move(values));
}

std::string microseconds(double us) {
  char text[32];
  std::snprintf(text, sizeof text, us < 100 ? "%.1f" : "%.0f", us);
  return text;
}

void printRun(const char* side, int run, const RunFigures& f) {
  std::printf("  run %d %-7s cpu/frame %s us  p50 %s us  p99 %s us  p99.9 %s us  max %s us  (%llu frames",
              run, side, microseconds(f.cpuPerFrameUs).c_str(), microseconds(f.p50).c_str(),
              microseconds(f.p99).c_str(), microseconds(f.p999).c_str(), microseconds(f.max).c_str(),
              static_cast<unsigned long long>(f.posted));
  if (f.refused) std::printf(", %llu refused", static_cast<unsigned long long>(f.refused));
  if (f.notKept) std::printf(", %llu not kept", static_cast<unsigned long long>(f.notKept));
  std::printf(")\n");
}

std::string spreadText(const std::vector<RunFigures>& runs, double RunFigures::*figure) {
  const bench::Figure s = spreadOf(runs, figure);
  return microseconds(s.median) + " us [" + microseconds(s.min) + "\u2013" + microseconds(s.max) + "]";
}

void printSummary(const char* side, const std::vector<RunFigures>& runs) {
  std::printf("%-7s cpu/frame %s  p50 %s  p99 %s  p99.9 %s\n", side,
              spreadText(runs, &RunFigures::cpuPerFrameUs).c_str(), spreadText(runs, &RunFigures::p50).c_str(),
              spreadText(runs, &RunFigures::p99).c_str(), spreadText(runs, &RunFigures::p999).c_str());
}

void printLoad(const Options& options, int recorder) {
  const uint32_t streams = streamsOfEachKind(options);
  std::printf("load: %u video streams at 30 fps (groups of %u: key frame %u KB, then %u KB) and %u audio "
              "streams at 50/s (%u B) from %d posting threads",
              streams, kGop, kKeyFrameBytes / 1024, kFrameBytes / 1024, streams, kAudioBytes, kPosters);
  if (options.scale > 1) std::printf(" (--scale %u: the full load divided by %u)", options.scale, options.scale);
  std::printf("\n%d consumers, consumer/subscriber %d keeps each payload %lld ms; %d s per run, %d run%s each, "
              "hub and zeromq alternating\n",
              kConsumers, recorder, static_cast<long long>(load::kKeepFor.count()), options.seconds, options.runs,
              options.runs == 1 ? "" : "s");
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: bench_load [--seconds N] [--runs N] [--scale 1|2|4|8|16]\n");
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) usage();
    const long value = std::strtol(argv[++i], nullptr, 10);
    if (value <= 0) usage();
    if (name == "--seconds")
      options.seconds = static_cast<int>(value);
    else if (name == "--runs")
      options.runs = static_cast<int>(value);
    else if (name == "--scale" && kStreamsPerPoster % value == 0)
      options.scale = static_cast<uint32_t>(value);
    else
      usage();
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  HubUnderTest hub;
  printLoad(options, hub.recorder());

  std::vector<RunFigures> hubRuns;
  std::vector<RunFigures> zeromqRuns;
  std::vector<double> scheduleRuns;
  std::vector<RunFigures> floorRuns;
  for (int run = 1; run <= options.runs; ++run) {
    hubRuns.push_back(hub.run(options));
    printRun("hub", run, hubRuns.back());
    zeromqRuns.push_back(zeromqRun(options));
    printRun("zeromq", run, zeromqRuns.back());
    scheduleRuns.push_back(scheduleAloneCpuPerFrameUs(options));
    floorRuns.push_back(handOverFloor(options));
  }
  const bench::Figure schedule = bench::figureOf(scheduleRuns);
  std::printf("schedule alone (stamping and sleeping, nothing posted): cpu/frame %s us [%s\u2013%s]\n",
              microseconds(schedule.median).c_str(), microseconds(schedule.min).c_str(),
              microseconds(schedule.max).c_str());
  std::printf("median of %d [min\u2013max]:\n", options.runs);
  printSummary("hub", hubRuns);
  printSummary("zeromq", zeromqRuns);
  std::printf("hand-over floor (one condition variable on the same schedule): p50 %s  p99 %s  p99.9 %s\n",
              spreadText(floorRuns, &RunFigures::p50).c_str(), spreadText(floorRuns, &RunFigures::p99).c_str(),
              spreadText(floorRuns, &RunFigures::p999).c_str());
  // The routing's own CPU: what the same schedule costs with nothing posted
  // is the load generator's, on both sides alike.
  const double hubCpu = spreadOf(hubRuns, &RunFigures::cpuPerFrameUs).median;
  const double zeromqCpu = spreadOf(zeromqRuns, &RunFigures::cpuPerFrameUs).median;
  std::printf("routing cpu/frame (less the schedule alone): hub %s us, zeromq %s us\n",
              microseconds(hubCpu - schedule.median).c_str(), microseconds(zeromqCpu - schedule.median).c_str());
  const double p99Ratio = spreadOf(hubRuns, &RunFigures::p99).median / spreadOf(zeromqRuns, &RunFigures::p99).median;
  std::printf("ratio cpu-per-frame hub/zeromq: %.2f\n", (hubCpu - schedule.median) / (zeromqCpu - schedule.median));
  std::printf("ratio p99 hub/zeromq: %.2f\n", p99Ratio);
  return 0;
}

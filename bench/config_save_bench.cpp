// What a save of core.xml costs the threads that post events. The save
// runs on the dispatch thread while it holds the queue's mutex, so every
// post waits for it. Four threads post 64-byte events at a steady pace
// while a plug-in's log-level deltas force a save every few milliseconds;
// the same run without deltas is the floor that scheduling alone gives.
// Reported per folder: the posters' worst and 99th-percentile time in one
// post, as the median of the runs with their min-max.
//
//   bench_config_save [seconds per run, default 2] [runs, default 5] [folder...]
//
// The folders default to /dev/shm (tmpfs) and the current folder.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dvr_core.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kPosters = 4;
constexpr std::size_t kPayloadBytes = 64;
// Posters leave the CPU between posts: with the machine saturated, the
// figures would show the scheduler rather than the lock.
constexpr auto kPostPause = 50us;
constexpr auto kDeltaInterval = 20ms;
constexpr uint32_t kPosterSource = 0x200000;
constexpr uint32_t kDeltaSource = 0x030000;

struct Stalls {
  double worstMs;
  double p99Ms;
};

struct RunSettings {
  std::chrono::milliseconds length;
  bool withSaves;
};

std::vector<int64_t> postUntil(const std::atomic<bool>& done) {
  std::vector<int64_t> nanoseconds;
  nanoseconds.reserve(200000);
  char payload[kPayloadBytes] = {};
  while (!done.load(std::memory_order_relaxed)) {
    ev::core::EventParms event = ev::core::makeEvent(ev::core::kKindAlarm, ev::core::kFlagLive, kPosterSource);
    event.length = kPayloadBytes;
    event.data = payload;
    const auto start = Clock::now();
    DvrCore::eventReceiver(&event, nullptr);
    nanoseconds.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    std::this_thread::sleep_for(kPostPause);
  }
  return nanoseconds;
}

// A delta that changes slot 5 every time, so each one forces a save.
std::string deltaText(bool high) {
  return std::string("<?xml?><zOVU Delta=\"1\"><Modules><Module><Plugin ID=\"327680\" LogLevel=\"") +
         (high ? "75" : "50") + "\"/></Module></Modules></zOVU>";
}

int postDeltasUntil(const std::atomic<bool>& done) {
  int posted = 0;
  for (bool high = true; !done.load(std::memory_order_relaxed); high = !high) {
    const std::string text = deltaText(high);
    ev::core::EventParms event =
        ev::core::makeEvent(ev::core::kKindConfig, ev::core::kFlagLive | ev::core::kFlagXml, kDeltaSource);
    event.length = static_cast<uint32_t>(text.size());
    event.data = const_cast<char*>(text.data());
    if (DvrCore::eventReceiver(&event, nullptr) == 0) ++posted;
    std::this_thread::sleep_for(kDeltaInterval);
  }
  return posted;
}

Stalls stallsOf(std::vector<int64_t> nanoseconds) {
  if (nanoseconds.empty()) return {0, 0};
  const auto p99 = nanoseconds.begin() + static_cast<std::ptrdiff_t>(nanoseconds.size() * 99 / 100);
  std::nth_element(nanoseconds.begin(), p99, nanoseconds.end());
  const int64_t worst = *std::max_element(nanoseconds.begin(), nanoseconds.end());
  return {static_cast<double>(worst) / 1e6, static_cast<double>(*p99) / 1e6};
}

// One core with no plug-ins, its dispatch loop running, in `folder`: the
// core writes core.xml into its working folder.
Stalls runOnce(const fs::path& folder, const RunSettings& settings, int& saves) {
  const fs::path work = folder / ("bench_config_save." + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path previous = fs::current_path();
  fs::current_path(work);
  std::vector<int64_t> all;
  {
    DvrCore core((work / "core").string());
    SetCore(&core);
    std::thread dispatcher([&] { core.dispatchEvents(); });
    std::atomic<bool> done{false};
    std::vector<std::vector<int64_t>> perPoster(kPosters);
    std::vector<std::thread> posters;
    for (auto& figures : perPoster) posters.emplace_back([&] { figures = postUntil(done); });
    std::thread deltas;
    if (settings.withSaves) deltas = std::thread([&] { saves = postDeltasUntil(done); });
    std::this_thread::sleep_for(settings.length);
    done = true;
    for (auto& poster : posters) poster.join();
    if (deltas.joinable()) deltas.join();
    core.Stop();
    dispatcher.join();
    SetCore(nullptr);
    for (const auto& figures : perPoster) all.insert(all.end(), figures.begin(), figures.end());
  }
  fs::current_path(previous);
  fs::remove_all(work);
  return stallsOf(std::move(all));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void printFigure(const char* name, const std::vector<double>& values) {
  std::printf("  %-6s %8.3f ms  [%.3f - %.3f]\n", name, median(values),
              *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
}

void measure(const fs::path& folder, const RunSettings& settings, int runs) {
  std::vector<double> worst;
  std::vector<double> p99;
  int saves = 0;
  for (int run = 0; run < runs; ++run) {
    const Stalls stalls = runOnce(folder, settings, saves);
    worst.push_back(stalls.worstMs);
    p99.push_back(stalls.p99Ms);
  }
  if (settings.withSaves)
    std::printf("%s, a save forced by each delta (%d in the last run), median of %d runs [min - max]:\n",
                folder.c_str(), saves, runs);
  else
    std::printf("%s, no saves, median of %d runs [min - max]:\n", folder.c_str(), runs);
  printFigure("worst", worst);
  printFigure("p99", p99);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<fs::path> folders;
  for (int i = 3; i < argc; ++i) folders.emplace_back(argv[i]);
  if (folders.empty()) folders = {"/dev/shm", fs::current_path()};
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%d posters, %zu-byte events, a pause of %lld us between posts; a delta every %lld ms\n", kPosters,
              kPayloadBytes, static_cast<long long>(kPostPause.count()),
              static_cast<long long>(kDeltaInterval.count()));
  const auto length = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  for (const fs::path& folder : folders) {
    measure(folder, {length, false}, runs);
    measure(folder, {length, true}, runs);
  }
}

// Cost of Plugin::consumerMatch, the test the dispatch loop runs for every
// open plug-in on every event. Sixteen plug-ins with assorted ids and
// interests, loaded through the real loader, against a mix of mostly media
// events. Prints nanoseconds per match and matches per second, each the
// median of --runs runs (default 5) with min-max.
//
// Usage: bench_consumer_match [--runs N]
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "plugin.h"
#include "test_plugin_fixture.h"

namespace {

using namespace ev::core;

// Each plug-in comes from the "bare" test plug-in, with an id and interests set from its index,
// and the events are drawn once from a fixed seed, so every run of the program times the same
// list. Each run passes every event to every plug-in kRounds times. Nanoseconds per call and calls
// per second come from the elapsed time of a whole run.
constexpr int kPlugins = 16;
constexpr int kEvents = 4096;
constexpr int kRounds = 1000;

int ignoreEvents(EventParms*, void*) { return 0; }

std::vector<std::shared_ptr<Plugin>> loadPlugins(const dvrtest::TempDir& dir) {
  std::vector<std::shared_ptr<Plugin>> plugins;
  for (int i = 0; i < kPlugins; ++i) {
    const std::string name = "Bench" + std::to_string(i) + ".so";
    TestPluginBehaviour& b = dvrtest::behaviour(name);
    b.pluginId = i == 0 ? kCoreSource : testPluginId(static_cast<uint32_t>(i));
    const uint32_t live = kInterestConsumesLive;
    // Interests follow the index modulo 2, 3, 4 and 5: plug-in 0 takes alarm, log and analytic
    // events only, while plug-in 6 takes none.
    b.videoInterest = (i % 2) ? live : 0;
    b.audioInterest = (i % 3) ? live : 0;
    b.alarmInterest = b.logInterest = (i % 4) ? 0 : live;
    b.analyticInterest = (i % 5) ? 0 : live;
    const auto path = dvrtest::installPlugin("bare", dir.path(), name);
    plugins.push_back(Plugin::CreateAndLoad(path.string(), &ignoreEvents, "bench"));
  }
  return plugins;
}

std::vector<EventParms> makeEvents() {
  // Plain video fills six of the sixteen entries, so about three events in eight are video.
  constexpr uint32_t kKindMix[] = {kKindVideo, kKindVideo, kKindVideo, kKindVideo, kKindVideo,
                                   kKindVideo, kKindAudio, kKindAudio, kKindLog,   kKindAlarm,
                                   kKindConfig, kKindAnalytic, kKindWatchdog,
                                   kKindVideo | kKindModifier, kKindPos, kKindDecref};
  std::mt19937 random(7);
  std::vector<EventParms> events;
  for (int i = 0; i < kEvents; ++i) {
    const uint32_t kind = kKindMix[random() % std::size(kKindMix)];
    // The source is a test plug-in id with a random low byte from 0 to 255 added.
    EventParms e = makeEvent(kind, kFlagLive, testPluginId(random() % kPlugins) | (random() & 0xFF));
    if (random() % 64 == 0) {
      // About one event in 64 becomes stored, naming a plug-in as requester; the flags are
      // replaced, so these lose kFlagLive.
      e.flags = kFlagStored;
      e.requestId = testPluginId(random() % kPlugins);
    }
    if (random() % 8 == 0) e.tail[11] |= 0x20;
    events.push_back(e);
  }
  return events;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::takeRunsOption(argc, argv);
  dvrtest::TempDir dir;
  const auto plugins = loadPlugins(dir);
  const auto events = makeEvents();

  // 1000 rounds of 4096 events against 16 plug-ins makes 65,536,000 calls per run.
  const double calls = double(kRounds) * kEvents * kPlugins;
  unsigned long matches = 0;
  std::vector<double> nanoseconds;
  std::vector<double> millionsPerSecond;
  for (int run = 0; run < runs; ++run) {
    // Reset each run, so the printed match share covers the last run only.
    matches = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
      for (const EventParms& e : events) {
        // Summing the results, which are printed, keeps the compiler from dropping the calls.
        for (const auto& plugin : plugins) matches += plugin->consumerMatch(e);
      }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    nanoseconds.push_back(elapsed.count() * 1e9 / calls);
    millionsPerSecond.push_back(calls / elapsed.count() / 1e6);
  }

  std::printf("consumerMatch: %.0f calls per run, median of %d runs [min-max]: %s ns/call, %s M calls/s "
              "(%.1f%% matched)\n",
              calls, runs, bench::figureText(bench::figureOf(nanoseconds), 2).c_str(),
              bench::figureText(bench::figureOf(millionsPerSecond), 1).c_str(), 100.0 * double(matches) / calls);
  return 0;
}

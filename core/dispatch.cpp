// The dispatch loop: one event at a time, to every matching plug-in in
// open-list order, on the thread that runs the core.

#include <chrono>
#include <optional>

#include "core_statistics.h"
#include "dvr_core.h"
#include "idle_spinner.h"
#include "log_sev.h"
#include "statistics_report.h"

using namespace ev::core;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kReportInterval = std::chrono::seconds(60);
constexpr int64_t kSlowHandlerNs = 5'000'000;

// Loop-local counters since the last report.
struct DispatchCounters {
  Clock::time_point lastReport;
  uint32_t events = 0;
  uint32_t idleSeconds = 0;
  uint64_t logTimeUs = 0;
  uint32_t queued = 0;
};

std::string nameOfPluginId(unsigned id, const PluginList::Snapshot& plugins) {
  const Plugin* plugin = findPluginWithId(plugins, id);
  return plugin ? std::string(plugin->displayName()) : "unknown";
}

uint32_t takeCounter(std::atomic<uint32_t>& counter) {
  return counter.exchange(0, std::memory_order_relaxed);
}

}  // namespace

std::string DvrCore::holderName(unsigned holder, const PluginList::Snapshot& plugins) const {
  return holder == 0 ? "Core" : nameOfPluginId(holder, plugins);
}

std::string DvrCore::sourceName(uint32_t source, const PluginList::Snapshot& plugins) const {
  if (source == kCoreSource || pluginIdOf(source) == 0) return "Core";
  return nameOfPluginId(pluginIdOf(source), plugins);
}

void DvrCore::dispatchEvents() {
  // The list does not change while dispatch runs: the life-cycle passes
  // run strictly before and after this loop.
  const PluginList::Snapshot plugins = openList_.snapshot();
  DispatchCounters counters;
  counters.lastReport = reportClock_() - kReportInterval;
  uint32_t memoryAtLastReport = 0;

  // `batched` is the number of taken records still to deliver, or nullopt
  // after an idle second (nothing queued then).
  auto report = [&](Clock::time_point now, std::optional<std::size_t> batched) {
    if (now - counters.lastReport < kReportInterval) return;
    counters.lastReport = now;
    if (batched) {
      std::lock_guard lock(queueMutex_);
      counters.queued = static_cast<uint32_t>(queue_.size() + *batched);
    } else {
      counters.queued = 0;
    }
    CoreStatistics& stats = coreStatistics();
    ReportFigures figures;
    figures.queued = counters.queued;
    figures.events = counters.events;
    figures.idleSeconds = counters.idleSeconds;
    figures.logTimeUs = counters.logTimeUs;
    figures.throttledVideo = takeCounter(stats.throttledVideo);
    figures.throttledAudio = takeCounter(stats.throttledAudio);
    figures.ipcRequests = takeCounter(stats.ipcRequests);
    figures.ipcResults = takeCounter(stats.ipcResults);
    figures.ipcResultBytes = takeCounter(stats.ipcResultBytes);
    figures.searchRequests = takeCounter(stats.searchRequests);
    figures.searchCancels = takeCounter(stats.searchCancels);
    figures.searchReplies = takeCounter(stats.searchReplies);
    figures.searchReplyBytes = takeCounter(stats.searchReplyBytes);
    figures.memoryInUse = stats.memoryInUse.load(std::memory_order_relaxed);
    figures.memoryAtLastReport = memoryAtLastReport;
    figures.liveBuffers = evmem::stats[evmem::kLiveBuffers].load();
    figures.liveBytes = evmem::stats[evmem::kLiveBytes].load();
    counters.events = 0;
    counters.idleSeconds = 0;
    counters.logTimeUs = 0;
    memoryAtLastReport = figures.memoryInUse;
    if (logLevel(0u) > static_cast<int32_t>(Info)) return;
    uint32_t held[256];
    for (unsigned h = 0; h < 256; ++h) held[h] = evmem::stats[evmem::kHolderBase + h].load();
    const std::string top = topHoldersText(
        topHolders(held), [&](unsigned holder) { return holderName(holder, plugins); });
    myLogMessage(Info, formatStatisticsReport(figures, top));
  };

  // The dispatcher takes everything queued at once, by swapping rings under
  // the lock, then delivers the records one at a time in queue order:
  // posters meet it on the mutex once per batch instead of once per event,
  // and never wait for a copy. The batch counts as queued in the report.
  EventQueue batch;
  std::size_t carried = 0;
  IdleSpinner spinner;
  busyCall_.store("OnEvent");
  for (;;) {
    if (batch.empty()) {
      // Both rings pass through here in turn, outside the lock.
      batch.releaseIfOversized(carried);
      const auto idleSince = Clock::now();
      if (spinner.worthSpinning()) {
        spinner.spinUntil(
            [&] { return queueHasRecords_.load(std::memory_order_acquire) || stopping(); });
      }
      std::unique_lock lock(queueMutex_);
      if (queue_.empty()) {
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        dispatcherSleeps_ = true;
        queueCv_.wait_until(lock, deadline, [&] { return stopping() || !queue_.empty(); });
        dispatcherSleeps_ = false;
      }
      if (queue_.empty()) {
        if (stopping()) {
          busyPlugin_.store(nullptr);
          busyCall_.store("closing plug-ins");
          return;
        }
        ++counters.idleSeconds;
        lock.unlock();
        report(reportClock_(), std::nullopt);
        continue;
      }
      queue_.swap(batch);
      queueHasRecords_.store(false, std::memory_order_relaxed);
      queuedPayloadBytes_ = 0;
      lock.unlock();
      spinner.noteIdleSpell(Clock::now() - idleSince);
      carried = batch.usedBytes();
    }
    EventParms event = batch.front();
    batch.pop_front();
    ++counters.events;
    // After every removal, so that slow handlers cannot hold the report
    // back; the report's clock is a coarse one, cheap enough for that.
    report(reportClock_(), batch.size());
    updateConfig(event);
    deliver(event, plugins, counters.logTimeUs);
    releaseHeld(event.data, 0);
  }
}

// Handlers are timed only when the slow-handler line can be logged (it is
// a Debug line), or for the report when the event is a live log line. One
// clock reading per handler then: the matching in between costs
// nanoseconds.
void DvrCore::deliver(const EventParms& event, const PluginList::Snapshot& plugins,
                      uint64_t& logTimeUs) {
  const bool logLine = event.kind == kKindLog;
  const bool timeHandlers = logLine ? (event.flags & kFlagLive) != 0
                                    : logLevel(0u) <= static_cast<int32_t>(Debug);
  Clock::time_point t1;
  if (timeHandlers) t1 = Clock::now();
  for (const auto& plugin : *plugins) {
    if (!plugin->consumerMatch(event)) continue;
    const unsigned holder = plugin->holderId();
    // Read only by the stop watchdog, which names a handler that hangs.
    busyPlugin_.store(plugin.get(), std::memory_order_relaxed);
    stopWatchdog_.step();
    incRef(event.data, holder);
    if (!plugin->OnEvent(event)) releaseHeld(event.data, holder);
    if (!timeHandlers) continue;
    const auto t2 = Clock::now();
    const int64_t elapsedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count();
    t1 = t2;
    if (logLine) {
      logTimeUs += static_cast<uint64_t>(elapsedNs / 1000);
    } else if (elapsedNs > kSlowHandlerNs) {
      logSev<Debug>("{} took {}ms for {} event from {} [{:L}]", plugin->displayName(),
                    elapsedNs / 1'000'000, kindName(event.maskedKind()),
                    sourceName(event.source, plugins), event.length);
      t1 = Clock::now();  // the line itself is not the next handler's time
    }
  }
}

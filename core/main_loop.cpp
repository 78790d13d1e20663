// The life of the core after start-up: Run, Stop and the final report.

#include <csignal>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "dvr_core.h"
#include "log_sev.h"
#include "machine_id.h"

namespace {

// How long one call into a plug-in (or one wait for its threads) may take
// once the core stops, before the stop is cut short.
constexpr auto kStepBound = std::chrono::seconds(10);

void logStartupStatus(const std::string& machineId) {
  if (machineId.empty())
    logSev<Warning>("Startup status: code E");
  else if (machineId.find(fallbackMachineDigits()) != std::string::npos)
    logSev<Warning>("Startup status: code D");
}

}  // namespace

void DvrCore::Run() {
  boundStop_.store(true);
  boost::asio::signal_set signals(io_);
  for (int signal : {SIGINT, SIGTERM, SIGQUIT}) {
    boost::system::error_code ec;
    signals.add(signal, ec);
    if (ec) throw boost::system::system_error(ec, "add");
  }
  // Only the first signal stops the core; later ones stay registered with
  // the set and are never acted on, so they cannot kill a clean shutdown.
  signals.async_wait([this](const boost::system::error_code&, int) { Stop(); });

  loadConfig();
  logStartupStatus(machineId_);
  if (throttlingEnabled_) memAlarm();

  // The io context runs until step 13 stops it, even while it has nothing
  // to wait for (the parent gone, the timer cancelled): requests posted
  // during shutdown still find a thread.
  auto keepRunning = boost::asio::make_work_guard(io_);
  std::jthread ioThread([this] { runIoContext(); });
  // Socket and timer are touched only on the io thread.
  boost::asio::post(io_, [this] {
    memTimer_.expires_at(SteadyTime{});
    memTimerPending_ = true;
    memTimer_.async_wait([this](const boost::system::error_code& ec) { memCheck(ec); });
    ipcPostRead();
  });

  loadPlugins();
  openPlugins();
  postConfig();

  dispatchEvents();

  closePlugins();
  unloadPlugins();
  // A parent reply still inside a plug-in holds the io thread.
  enterStep(nullptr, "joining the io thread");
  io_.stop();
  ioThread.request_stop();
  ioThread.join();
}

// A handler that throws (a failed allocation; plug-ins' exceptions are
// caught where they are called) loses its own work; the io thread goes on
// serving the others.
void DvrCore::runIoContext() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      try {
        logSev<Error>("io thread: {}", e.what());
      } catch (...) {
      }
    } catch (...) {
    }
  }
}

void DvrCore::Stop() {
  stopping_.store(true);
  if (boundStop_.load())
    stopWatchdog_.arm(std::chrono::duration_cast<std::chrono::milliseconds>(kStepBound),
                      [this] { reportStuckStop(); });
  // Searches end with the core: every search is cancelled and a reply
  // waiting for its predecessor's release is refused.
  search_.stopAll();
  // The timer belongs to the io thread; cancelling it there keeps the
  // cancel and the timer's own handler serialised.
  boost::asio::post(io_, [this] {
    if (memTimerPending_) {
      memTimer_.cancel();
      memTimerPending_ = false;
    }
  });
  // Through the mutex: a dispatcher between its last look at the flag and
  // its wait would otherwise sleep through the notification.
  { std::lock_guard lock(queueMutex_); }
  queueCv_.notify_one();
}

void DvrCore::enterStep(const Plugin* plugin, const char* call) noexcept {
  busyPlugin_.store(plugin, std::memory_order_relaxed);
  busyCall_.store(call, std::memory_order_relaxed);
  stopWatchdog_.step();
}

void DvrCore::reportStuckStop() {
  const auto seconds = static_cast<long>(kStepBound.count());
  // Through the list's lock, this thread sees the plug-ins as they were
  // made and published; the step itself is published without ordering.
  const PluginList::Snapshot published = openList_.snapshot();
  const Plugin* plugin = busyPlugin_.load(std::memory_order_relaxed);
  const char* call = busyCall_.load(std::memory_order_relaxed);
  const std::string text =
      plugin ? fmt::format("stop cut short: {:02x}:{} is stuck in {} for {}s", plugin->idBits(),
                           plugin->displayName(), call, seconds)
             : fmt::format("stop cut short: stuck {} for {}s", call, seconds);
  print(0, Error, text);
}

DvrCore::~DvrCore() {
  // From here on plug-ins are refused, and no search thread may still be
  // on its way out through the handler.
  destroying_.store(true);
  enterStep(nullptr, "waiting for search threads");
  search_.waitForThreads();
  for (auto& item : ipcSendQueue_) delete[] item.bytes;
  ipcSendQueue_.clear();
  if (const uint32_t live = evmem::stats[evmem::kLiveBuffers].load()) {
    logSev<Debug>("refblks: {:L}({:L})", live, evmem::stats[evmem::kLiveBytes].load());
    for (unsigned holder = 0; holder < 256; ++holder) {
      const uint32_t held = evmem::stats[evmem::kHolderBase + holder].load();
      if (held == 0) continue;
      std::string name = moduleName(holder);
      logSev<Debug>("Plugin {:02x}:{} unloaded holding {:L} event reference(s).", holder,
                    name.empty() ? "unknown" : name, held);
    }
  }
  // A log plug-in kept open past the closing pass (id 8) goes last, while
  // every member it may reach through the core still exists.
  closeAndUnloadLogPlugin();
  if (GetCore() == this) SetCore(nullptr);
  stopWatchdog_.disarm();
}

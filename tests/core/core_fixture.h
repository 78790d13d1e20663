// Fixture of the core tests: one DvrCore whose executable path lies in a
// fresh folder, so that its plug-in folders are the test's own, with the
// real intake, dispatch and life-cycle code and the recording test
// plug-ins.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>

#include "dvr_core.h"
#include "test_plugin_fixture.h"

// Reaches the core's private state for assertions and set-up.
class DvrCoreTestPeer {
 public:
  explicit DvrCoreTestPeer(DvrCore& core) : core_(core) {}
  void setLogLevel(unsigned id, int32_t level) { core_.moduleLogLevels_[id].store(level); }
  void setReportClock(DvrCore::SteadyTime (*clock)()) { core_.reportClock_ = clock; }
  void setGuardReadings(DvrCore::SteadyTime (*clock)(), uint32_t (*resident)(),
                        uint64_t (*machineRam)()) {
    core_.guardReadings_ = {clock, resident, machineRam};
  }
  void setThrottlingEnabled(bool enabled) { core_.throttlingEnabled_ = enabled; }
  // Whether the memory check has a wait pending (read where no io thread
  // runs the core's context).
  bool memCheckArmed() const { return core_.memTimerPending_; }
  void setLogPlugin(std::shared_ptr<Plugin> plugin) { core_.logPlugin_ = std::move(plugin); }
  void adoptParentSocket(int descriptor) { core_.adoptParentSocket(descriptor); }
  boost::asio::io_context& io() { return core_.io_; }
  void waitForSearchThreads() { core_.search_.waitForThreads(); }
  // True while any search thread is inside its plug-in's OnSearch.
  bool searchThreadsRegistered() {
    std::lock_guard lock(core_.search_.mutex);
    return !core_.search_.providers.empty();
  }
  // Bytes of a packet not yet complete in the parent channel's reader, read
  // on the io thread that owns it (which must be running).
  std::size_t parentBytesBuffered() {
    std::promise<std::size_t> fill;
    boost::asio::post(core_.io_, [&] { fill.set_value(core_.ipcReader_.fill()); });
    return fill.get_future().get();
  }
  std::size_t queued() { return core_.queuedEvents(); }
  std::vector<ev::core::EventParms> peekQueue() {
    std::lock_guard lock(core_.queueMutex_);
    std::vector<ev::core::EventParms> records;
    core_.queue_.forEach([&](const ev::core::EventParms& r) { records.push_back(r); });
    return records;
  }
  // Takes the queued records out, releasing the core's references.
  std::vector<ev::core::EventParms> drainQueue() {
    std::vector<ev::core::EventParms> records;
    {
      std::lock_guard lock(core_.queueMutex_);
      core_.queue_.forEach([&](const ev::core::EventParms& r) { records.push_back(r); });
      core_.queue_.clear();
    }
    for (auto& record : records) core_.decRef(record.data, 0);
    return records;
  }

 private:
  DvrCore& core_;
};

// Polls `done` until it holds; false once `timeout` has passed. For results
// that other threads publish at moments the test cannot join.
template <class Pred>
bool waitUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    dvrtest::resetFixture();
    core = std::make_unique<DvrCore>((dir.path() / "core").string());
    SetCore(core.get());
  }
  ~CoreTest() override {
    stopDispatch();
    destroyCore();
  }

  // Releases what is still queued (the core itself would keep it) and
  // destroys the core.
  void destroyCore() {
    if (!core) return;
    DvrCoreTestPeer(*core).drainQueue();
    core.reset();
    SetCore(nullptr);
  }

  std::filesystem::path pluginFolder() const { return dir.path() / "plugins"; }

  // Installs a test plug-in variant as plugins/fileName with a behaviour.
  TestPluginBehaviour& install(const std::string& fileName, uint32_t id,
                               const std::string& variant = "full") {
    dvrtest::installPlugin(variant, pluginFolder(), fileName);
    TestPluginBehaviour& b = dvrtest::behaviour(fileName);
    b.pluginId = id;
    return b;
  }

  void loadAndOpen() {
    core->loadPlugins();
    core->openPlugins();
  }

  void startDispatch() {
    dispatcher = std::thread([this] { core->dispatchEvents(); });
  }

  // Stops the core, lets dispatch drain and return, and closes and unloads
  // the plug-ins as Run does.
  void stopDispatch() {
    if (!dispatcher.joinable()) return;
    core->Stop();
    dispatcher.join();
    core->closePlugins();
    core->unloadPlugins();
  }

  static uint32_t stat(std::size_t word) { return evmem::stats[word].load(); }

  dvrtest::TempDir dir;
  std::unique_ptr<DvrCore> core;
  std::thread dispatcher;
};

// A record of `kind` from `source` with `text` as payload; the text must
// outlive the record (a literal, or a string the caller keeps).
inline ev::core::EventParms eventWith(uint32_t kind, uint32_t flags, uint32_t source,
                                      std::string_view text) {
  ev::core::EventParms e = ev::core::makeEvent(kind, flags, source);
  e.length = static_cast<uint32_t>(text.size());
  e.data = const_cast<char*>(text.data());
  return e;
}

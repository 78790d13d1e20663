/*
 * Builds the core shared by the fuzzers that drive it from outside, and checks that no event
 * buffer outlives an input. The constructor installs the three test plug-ins, loads and opens
 * them, and drains the start-up records before it takes the baseline count of live buffers. get()
 * replaces the instance once its core reports stopping, and endInput() drains the queue and
 * compares the count with that baseline.
 */
#include "core_harness.h"

#include <cstdio>
#include <cstdlib>

// Payload pointers are copied while queueMutex_ is held, and decRef runs on them only after the
// lock is dropped.
void DvrCoreTestPeer::drainQueue() {
  std::vector<void*> payloads;
  {
    std::lock_guard lock(core_.queueMutex_);
    core_.queue_.forEach([&](const ev::core::EventParms& r) { payloads.push_back(r.data); });
    core_.queue_.clear();
  }
  for (void* data : payloads) core_.decRef(data, 0);
}

FuzzCore::FuzzCore() {
  // The first core gets generation 1, so a caller that still holds 0 always sees a new core.
  static unsigned made = 0;
  generation_ = ++made;
  const auto plugins = dir_.path() / "plugins";
  dvrtest::installPlugin("full", plugins, "StoragePI.so");
  dvrtest::behaviour("StoragePI.so").pluginId = kStorage;
  dvrtest::installPlugin("full", plugins, "ViewerPI.so");
  TestPluginBehaviour& viewer = dvrtest::behaviour("ViewerPI.so");
  viewer.pluginId = kViewer;
  for (uint32_t* interest : {&viewer.videoInterest, &viewer.audioInterest, &viewer.alarmInterest,
                             &viewer.logInterest, &viewer.posInterest})
    *interest = kInterestConsumesLive;
  dvrtest::installPlugin("bare", plugins, "NoIdPI.so");

  core_ = std::make_unique<DvrCore>((dir_.path() / "core").string());
  SetCore(core_.get());
  DvrCoreTestPeer(*core_).quietConsole();
  core_->loadPlugins();
  core_->openPlugins();
  DvrCoreTestPeer(*core_).drainQueue();
  liveBuffersAtStart_ = evmem::stats[evmem::kLiveBuffers].load();
}

FuzzCore::~FuzzCore() {
  core_->closePlugins();
  core_->unloadPlugins();
  DvrCoreTestPeer(*core_).drainQueue();
  core_.reset();
  SetCore(nullptr);
}

FuzzCore& FuzzCore::get() {
  // Never destroyed at exit: by then the main thread's thread-local
  // buffers, which the core's log calls use, are gone. Still reachable,
  // so the leak checker does not count it.
  static FuzzCore* current = nullptr;
  if (current && current->core_->stopping()) {
    delete current;
    current = nullptr;
  }
  if (!current) current = new FuzzCore;
  return *current;
}

void FuzzCore::endInput() {
  DvrCoreTestPeer peer(*core_);
  peer.waitForSearchThreads();
  peer.drainQueue();
  dvrtest::clearCalls();
  const uint32_t live = evmem::stats[evmem::kLiveBuffers].load();
  if (live != liveBuffersAtStart_) {
    std::fprintf(stderr, "event buffers live after the input: %u, before: %u\n", live,
                 liveBuffersAtStart_);
    std::abort();
  }
}

// A core with test plug-ins for the fuzzers that drive it from outside: a
// storage plug-in that serves searches (id 0x40), a viewer that consumes
// every live kind (id 0x41) and a plug-in without an id, all loaded and
// opened as at start-up. Built once per fuzzing process, and again after
// an input stopped it. Nothing is dispatched: each input ends by releasing
// what it queued, as the dispatcher would after delivery, so an input that
// leaks or frees a buffer twice shows at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dvr/event.h"
#include "dvr_core.h"
#include "test_plugin_fixture.h"

// Reaches the core's private state, as the unit tests' peer does.
class DvrCoreTestPeer {
 public:
  explicit DvrCoreTestPeer(DvrCore& core) : core_(core) {}
  void quietConsole() { core_.background_ = true; }
  void adoptParentSocket(int descriptor) { core_.adoptParentSocket(descriptor); }
  boost::asio::io_context& io() { return core_.io_; }
  void startReading() { core_.ipcPostRead(); }
  ipc::PacketReader& reader() { return core_.ipcReader_; }
  void waitForSearchThreads() { core_.search_.waitForThreads(); }
  // Takes the queued records out, releasing the core's references.
  void drainQueue();

 private:
  DvrCore& core_;
};

class FuzzCore {
 public:
  static constexpr uint32_t kStorage = 0x40u << 16;
  static constexpr uint32_t kViewer = 0x41u << 16;

  // The process's core; a fresh one when the last input stopped it.
  static FuzzCore& get();
  DvrCore& core() { return *core_; }
  // Counts the cores made so far: a new one needs a new parent socket.
  unsigned generation() const { return generation_; }
  // Ends an input: waits for its search threads, releases what it queued
  // and forgets the plug-ins' recorded calls. Aborts when a buffer the
  // input made is still counted live.
  void endInput();

  ~FuzzCore();

 private:
  FuzzCore();

  dvrtest::TempDir dir_;
  std::unique_ptr<DvrCore> core_;
  uint32_t liveBuffersAtStart_ = 0;
  unsigned generation_ = 0;
};

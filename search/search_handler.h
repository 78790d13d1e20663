// Shared state of the search service: cancelled search ids and the search
// threads running right now.
//
// A cancelled id is remembered twice over, both bounded: in
// `cancelledSearches` while a thread serving that search is counted (from
// just before it starts until it ends), since only such a thread can post
// for it; and in a ring of the most recent cancels, so that a query
// answers for a search nobody serves (yet, or any more). A new request
// with the id clears both.
//
// `mutex` guards the containers, `liveSearches_` and `stopped_`. A provider's own mutex
// guards its `pending` slot and `refused` flag. Lock order: the handler's
// mutex, then a provider's mutex; the queue mutex is never taken while
// either is held.
//
// Search threads are detached, but counted from just before they start
// until their very last step: the owner calls waitForThreads() before the
// handler (and whatever the threads reach through it) goes away.
//
// A request starts all its threads or none: its slots under the thread
// cap are reserved first, and the started threads wait at a gate until
// every one of them exists. If one cannot be created the others leave
// without serving, so a requester that retries a refused request never
// gets answers twice.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "recent_cancels.h"

class SearchHandler {
 public:
  // One per running search thread; lives as long as its OnSearch call.
  struct StoredProvider {
    explicit StoredProvider(uint32_t id) : searchId(id) {}
    const uint32_t searchId;  // the request this thread serves
    std::mutex mutex;
    std::condition_variable released;
    // Event buffer of the thread's last result still referenced, or null.
    const void* pending = nullptr;
    // Set when the search is cancelled or the core stops: a reply waiting
    // for its predecessor's release gives up and is refused.
    bool refused = false;
  };

  void Cancel(unsigned long id);
  // A new request reuses `id` afresh; caller holds `mutex`.
  void clearCancelLocked(uint32_t id);
  // Cancels every running search and wakes every thread waiting for a
  // reply to be released; threads registering later are refused at once.
  void stopAll();
  // Caller holds `mutex`.
  bool isCancelledLocked(uint32_t id) const {
    return cancelledSearches.count(id) != 0 || recentCancels_.contains(id);
  }
  // Provider record of the calling thread, or null; caller holds `mutex`.
  std::shared_ptr<StoredProvider> providerOfThisThreadLocked() const;
  // Registers and removes the calling search thread.
  std::shared_ptr<StoredProvider> addThisThread(uint32_t searchId);
  void removeThisThread();
  // Release step: wakes the provider whose pending buffer is about to be
  // freed. Costs one atomic load while no search runs: a pending buffer is
  // stored only by a registered thread, before the buffer can be queued,
  // so its provider is counted by the time the buffer is released.
  void bufferReleased(const void* data);

  // At most this many search threads run at once. Each maps a stack, and
  // about 250 default stacks would fill a 32-bit address space; 32 serve a
  // recorder's handful of storage plug-ins with room for several searches.
  static constexpr unsigned kMaxThreads = 32;
  // A search thread's stack. Plug-ins serve searches from their index
  // files and heap buffers; the README tells authors to keep large
  // buffers off this stack.
  static constexpr size_t kThreadStackBytes = 256 * 1024;

  enum class ThreadStart { Started, AtCap, Failed };
  // Starts one detached thread per task, all serving `searchId`, or none:
  // AtCap when they would take the running threads past kMaxThreads,
  // Failed when one could not be created. Nothing a task throws leaves its
  // thread.
  template <class Task>
  ThreadStart startThreads(uint32_t searchId, std::vector<Task>& tasks) noexcept;
  // Returns once every thread started by startThreads has ended.
  void waitForThreads();

  std::mutex mutex;
  // Cancelled ids that threads still serve.
  std::unordered_set<uint32_t> cancelledSearches;
  std::unordered_map<std::thread::id, std::shared_ptr<StoredProvider>> providers;

 private:
  // Holds a request's started threads until all of them exist.
  class StartGate {
   public:
    // Lets the waiting threads serve (true) or leave at once (false).
    void open(bool serve);
    // Blocks until open(); returns what it was given.
    bool wait();

   private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    bool serve_ = false;
  };

  template <class Task>
  struct ThreadLaunch {
    SearchHandler* handler;
    uint32_t searchId;
    std::shared_ptr<StartGate> gate;
    Task task;
  };
  template <class Task>
  static void* threadMain(void* launch) noexcept;
  // pthread_create with the search stack size, detached.
  static bool startDetached(void* (*main)(void*), void* launch) noexcept;
  bool reserveThreads(uint32_t searchId, unsigned count) noexcept;
  // Gives back `count` slots of `searchId`; the last one forgets its cancel.
  void threadsEnded(uint32_t searchId, unsigned count);

  // Threads counted per search id; guarded by `mutex`.
  std::unordered_map<uint32_t, unsigned> liveSearches_;
  RecentCancels recentCancels_;

  std::atomic<uint32_t> providerCount_{0};
  bool stopped_ = false;
  std::mutex threadsMutex_;
  std::condition_variable threadsDone_;
  unsigned threadsAlive_ = 0;
};

template <class Task>
SearchHandler::ThreadStart SearchHandler::startThreads(uint32_t searchId,
                                                       std::vector<Task>& tasks) noexcept {
  const auto count = static_cast<unsigned>(tasks.size());
  if (count == 0) return ThreadStart::Started;
  if (!reserveThreads(searchId, count)) return ThreadStart::AtCap;
  std::shared_ptr<StartGate> gate;
  try {
    gate = std::make_shared<StartGate>();
  } catch (...) {
    threadsEnded(searchId, count);
    return ThreadStart::Failed;
  }
  unsigned started = 0;
  for (Task& task : tasks) {
    auto* launch = new (std::nothrow) ThreadLaunch<Task>{this, searchId, gate, std::move(task)};
    if (launch == nullptr || !startDetached(&threadMain<Task>, launch)) {
      delete launch;
      break;
    }
    ++started;
  }
  // Each started thread gives its own slot back when it ends.
  if (started < count) threadsEnded(searchId, count - started);
  gate->open(started == count);
  return started == count ? ThreadStart::Started : ThreadStart::Failed;
}

template <class Task>
void* SearchHandler::threadMain(void* argument) noexcept {
  auto* launch = static_cast<ThreadLaunch<Task>*>(argument);
  SearchHandler* handler = launch->handler;
  const uint32_t searchId = launch->searchId;
  try {
    if (launch->gate->wait()) launch->task();
  } catch (...) {
    // A plug-in's exception ends its search, never the process.
  }
  // The task's captures go before the thread stops counting.
  delete launch;
  handler->threadsEnded(searchId, 1);
  return nullptr;
}

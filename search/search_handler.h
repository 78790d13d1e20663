// Shared state of the search service: cancelled search ids and the search
// threads running right now.
//
// A cancelled id is kept only while a thread serving that search is
// counted (from just before it starts until it ends): only such a thread
// can post for it, and a new request clears the id anyway. So the set is
// bounded by the running searches, and a cancel for a search nobody serves
// leaves nothing behind.
//
// `mutex` guards the containers, `liveSearches_` and `stopped_`. A provider's own mutex
// guards its `pending` slot and `refused` flag. Lock order: the handler's
// mutex, then a provider's mutex; the queue mutex is never taken while
// either is held.
//
// Search threads are detached, but counted from just before they start
// until their very last step: the owner calls waitForThreads() before the
// handler (and whatever the threads reach through it) goes away.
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
  // Cancels every running search and wakes every thread waiting for a
  // reply to be released; threads registering later are refused at once.
  void stopAll();
  // Caller holds `mutex`.
  bool isCancelledLocked(uint32_t id) const { return cancelledSearches.count(id) != 0; }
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
  // Starts a detached thread running body(), unless kMaxThreads already
  // run. Nothing body() throws leaves the thread.
  template <class Body>
  ThreadStart startThread(uint32_t searchId, Body&& body) noexcept;
  // Returns once every thread started by startThread has ended.
  void waitForThreads();

  std::mutex mutex;
  std::unordered_set<uint32_t> cancelledSearches;
  std::unordered_map<std::thread::id, std::shared_ptr<StoredProvider>> providers;

 private:
  template <class Task>
  struct ThreadLaunch {
    SearchHandler* handler;
    uint32_t searchId;
    Task task;
  };
  template <class Task>
  static void* threadMain(void* launch) noexcept;
  // pthread_create with the search stack size, detached.
  static bool startDetached(void* (*main)(void*), void* launch) noexcept;
  bool reserveThread(uint32_t searchId) noexcept;
  void threadEnded(uint32_t searchId);

  // Threads counted per search id; guarded by `mutex`.
  std::unordered_map<uint32_t, unsigned> liveSearches_;

  std::atomic<uint32_t> providerCount_{0};
  bool stopped_ = false;
  std::mutex threadsMutex_;
  std::condition_variable threadsDone_;
  unsigned threadsAlive_ = 0;
};

template <class Body>
SearchHandler::ThreadStart SearchHandler::startThread(uint32_t searchId, Body&& body) noexcept {
  using Task = std::decay_t<Body>;
  if (!reserveThread(searchId)) return ThreadStart::AtCap;
  auto* launch = new (std::nothrow) ThreadLaunch<Task>{this, searchId, std::forward<Body>(body)};
  if (launch == nullptr || !startDetached(&threadMain<Task>, launch)) {
    delete launch;
    threadEnded(searchId);
    return ThreadStart::Failed;
  }
  return ThreadStart::Started;
}

template <class Task>
void* SearchHandler::threadMain(void* argument) noexcept {
  auto* launch = static_cast<ThreadLaunch<Task>*>(argument);
  SearchHandler* handler = launch->handler;
  const uint32_t searchId = launch->searchId;
  try {
    launch->task();
  } catch (...) {
    // A plug-in's exception ends its search, never the process.
  }
  // The task's captures go before the thread stops counting.
  delete launch;
  handler->threadEnded(searchId);
  return nullptr;
}

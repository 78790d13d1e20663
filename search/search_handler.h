// Shared state of the search service: cancelled search ids and the search
// threads running right now.
//
// `mutex` guards both containers and `stopped_`. A provider's own mutex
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
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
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

  // Starts a detached thread running body(); false when the thread cannot
  // start. Nothing body() throws leaves the thread.
  template <class Body>
  bool startThread(Body&& body) noexcept;
  // Returns once every thread started by startThread has ended.
  void waitForThreads();

  std::mutex mutex;
  std::unordered_set<uint32_t> cancelledSearches;
  std::unordered_map<std::thread::id, std::shared_ptr<StoredProvider>> providers;

 private:
  void threadEnded();

  std::atomic<uint32_t> providerCount_{0};
  bool stopped_ = false;
  std::mutex threadsMutex_;
  std::condition_variable threadsDone_;
  unsigned threadsAlive_ = 0;
};

template <class Body>
bool SearchHandler::startThread(Body&& body) noexcept {
  {
    std::lock_guard lock(threadsMutex_);
    ++threadsAlive_;
  }
  try {
    std::thread([this, body = std::forward<Body>(body)]() mutable {
      {
        // The body's captures go before the thread stops counting.
        auto task = std::move(body);
        try {
          task();
        } catch (...) {
          // A plug-in's exception ends its search, never the process.
        }
      }
      threadEnded();
    }).detach();
    return true;
  } catch (...) {
    threadEnded();
    return false;
  }
}

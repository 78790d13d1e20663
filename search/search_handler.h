// Shared state of the search service: cancelled search ids and the search
// threads running right now.
//
// `mutex` guards both containers. A provider's own mutex guards its
// `pending` slot. Lock order: the handler's mutex, then a provider's mutex;
// the queue mutex is never taken while either is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

class SearchHandler {
 public:
  // One per running search thread; lives as long as its OnSearch call.
  struct StoredProvider {
    std::mutex mutex;
    std::condition_variable released;
    // Event buffer of the thread's last result still referenced, or null.
    const void* pending = nullptr;
  };

  void Cancel(unsigned long id);
  // Caller holds `mutex`.
  bool isCancelledLocked(uint32_t id) const { return cancelledSearches.count(id) != 0; }
  // Provider record of the calling thread, or null; caller holds `mutex`.
  std::shared_ptr<StoredProvider> providerOfThisThreadLocked() const;
  // Registers and removes the calling search thread.
  std::shared_ptr<StoredProvider> addThisThread();
  void removeThisThread();
  // Release step: wakes the provider whose pending buffer was just freed.
  // Costs one atomic load while no search runs: a pending buffer is stored
  // only by a registered thread, before the buffer can be queued, so its
  // provider is counted by the time the buffer is freed.
  void bufferReleased(const void* data);

  std::mutex mutex;
  std::unordered_set<uint32_t> cancelledSearches;
  std::unordered_map<std::thread::id, std::shared_ptr<StoredProvider>> providers;

 private:
  std::atomic<uint32_t> providerCount_{0};
};

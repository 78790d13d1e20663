/*
 * Tracks cancelled search ids and the detached threads serving searches, guarded by the handler's
 * mutex, with a provider's own mutex always taken second. reserveThreads raises both the global
 * thread count and the per-search count in liveSearches_, and threadsEnded lowers them again, so
 * waitForThreads returns only once every reserved slot is given back. Cancel and stopAll set
 * refused on the matching providers and wake them, while bufferReleased wakes the provider whose
 * pending buffer matches the released one.
 */
#include "search_handler.h"

#include <pthread.h>

void SearchHandler::Cancel(unsigned long id) {
  const auto searchId = static_cast<uint32_t>(id);
  std::lock_guard lock(mutex);
  // The ring is filled before the live check, so a cancel that arrives ahead of its request still
  // answers as cancelled once the request comes.
  recentCancels_.add(searchId);
  if (liveSearches_.count(searchId) == 0) return;  // nobody serves it: nothing can post
  cancelledSearches.insert(searchId);
  for (auto& [thread, provider] : providers) {
    if (provider->searchId != searchId) continue;
    std::lock_guard providerLock(provider->mutex);
    provider->refused = true;
    provider->released.notify_all();
  }
}

void SearchHandler::clearCancelLocked(uint32_t id) {
  cancelledSearches.erase(id);
  recentCancels_.remove(id);
}

void SearchHandler::stopAll() {
  std::lock_guard lock(mutex);
  stopped_ = true;
  for (auto& [thread, provider] : providers) {
    cancelledSearches.insert(provider->searchId);
    std::lock_guard providerLock(provider->mutex);
    provider->refused = true;
    provider->released.notify_all();
  }
}

std::shared_ptr<SearchHandler::StoredProvider> SearchHandler::providerOfThisThreadLocked() const {
  auto it = providers.find(std::this_thread::get_id());
  return it == providers.end() ? nullptr : it->second;
}

std::shared_ptr<SearchHandler::StoredProvider> SearchHandler::addThisThread(uint32_t searchId) {
  auto provider = std::make_shared<StoredProvider>(searchId);
  std::lock_guard lock(mutex);
  // A thread registering after stopAll starts out refused, since stopAll reached only the
  // providers registered at that time.
  provider->refused = stopped_;
  providers[std::this_thread::get_id()] = provider;
  // Kept in step with the map under the same lock, so bufferReleased can skip the lock when it
  // reads zero.
  providerCount_.store(static_cast<uint32_t>(providers.size()));
  return provider;
}

void SearchHandler::removeThisThread() {
  std::lock_guard lock(mutex);
  providers.erase(std::this_thread::get_id());
  providerCount_.store(static_cast<uint32_t>(providers.size()));
}

void SearchHandler::bufferReleased(const void* data) {
  if (providerCount_.load() == 0) return;
  std::lock_guard lock(mutex);
  for (auto& [thread, provider] : providers) {
    std::lock_guard providerLock(provider->mutex);
    if (provider->pending == data) {
      provider->pending = nullptr;
      provider->released.notify_one();
    }
  }
}

bool SearchHandler::startDetached(void* (*main)(void*), void* launch) noexcept {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                       pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0 &&
                       pthread_create(&thread, &attributes, main, launch) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

bool SearchHandler::reserveThreads(uint32_t searchId, unsigned count) noexcept {
  {
    std::lock_guard lock(threadsMutex_);
    // Comparing against the room left cannot overflow the way adding could: with 30 threads alive,
    // a request for 3 sees 3 > 2 and reserves nothing.
    if (count > kMaxThreads - threadsAlive_) return false;
    threadsAlive_ += count;
  }
  std::lock_guard lock(mutex);
  liveSearches_[searchId] += count;
  return true;
}

void SearchHandler::waitForThreads() {
  std::unique_lock lock(threadsMutex_);
  threadsDone_.wait(lock, [this] { return threadsAlive_ == 0; });
}

// A thread's last touch of the handler: the notify happens under the lock,
// so a waiter cannot destroy the handler before it is done.
void SearchHandler::threadsEnded(uint32_t searchId, unsigned count) {
  {
    std::lock_guard lock(mutex);
    auto live = liveSearches_.find(searchId);
    live->second -= count;
    if (live->second == 0) {
      liveSearches_.erase(live);
      cancelledSearches.erase(searchId);  // the ring still answers queries for it
    }
  }
  std::lock_guard lock(threadsMutex_);
  threadsAlive_ -= count;
  if (threadsAlive_ == 0) threadsDone_.notify_all();
}

void SearchHandler::StartGate::open(bool serve) {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
    serve_ = serve;
  }
  // Notifying after the lock is released is enough: wait checks open_ under the lock, so a thread
  // that starts waiting late still sees the gate open.
  opened_.notify_all();
}

bool SearchHandler::StartGate::wait() {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return open_; });
  return serve_;
}

#include "search_handler.h"

void SearchHandler::Cancel(unsigned long id) {
  std::lock_guard lock(mutex);
  cancelledSearches.insert(static_cast<uint32_t>(id));
}

std::shared_ptr<SearchHandler::StoredProvider> SearchHandler::providerOfThisThreadLocked() const {
  auto it = providers.find(std::this_thread::get_id());
  return it == providers.end() ? nullptr : it->second;
}

std::shared_ptr<SearchHandler::StoredProvider> SearchHandler::addThisThread() {
  auto provider = std::make_shared<StoredProvider>();
  std::lock_guard lock(mutex);
  providers[std::this_thread::get_id()] = provider;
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

/*
 * Each mutation copies the current vector under writeMutex_, changes the copy and installs it
 * through publish(); the replaced list is kept in a local declared before the lock, so it is
 * released only after the lock is.
 */
#include "plugin_list.h"

#include <algorithm>

#include "ascii_case.h"

namespace {

bool closesBefore(const std::shared_ptr<Plugin>& a, const std::shared_ptr<Plugin>& b) {
  const uint32_t watchdogA = a->info().watchdogInterest;
  const uint32_t watchdogB = b->info().watchdogInterest;
  // A higher watchdogInterest closes first, e.g. 5 before 0; only equal values fall through to the
  // name order.
  if (watchdogA != watchdogB) return watchdogA > watchdogB;
  return compareIgnoringAsciiCase(a->fileName(), b->fileName()) < 0;
}

}  // namespace

PluginList::PluginList() : current_(std::make_shared<const Vector>()) {}

PluginList::Snapshot PluginList::snapshot() const {
  std::lock_guard lock(pointerMutex_);
  return current_;
}

PluginList::Snapshot PluginList::publish(Vector next) {
  // Built before pointerMutex_ is taken, so readers wait only for the pointer swap, which leaves
  // the old list in `replacement`.
  Snapshot replacement = std::make_shared<const Vector>(std::move(next));
  std::lock_guard lock(pointerMutex_);
  current_.swap(replacement);
  return replacement;
}

void PluginList::append(std::shared_ptr<Plugin> plugin) {
  Snapshot previous;
  std::lock_guard writeLock(writeMutex_);
  Vector next = *current_;
  next.push_back(std::move(plugin));
  previous = publish(std::move(next));
}

void PluginList::pushFront(std::shared_ptr<Plugin> plugin) {
  Snapshot previous;
  std::lock_guard writeLock(writeMutex_);
  Vector next;
  // One extra slot, so putting the plug-in first and copying the rest after it needs no
  // reallocation.
  next.reserve(current_->size() + 1);
  next.push_back(std::move(plugin));
  next.insert(next.end(), current_->begin(), current_->end());
  previous = publish(std::move(next));
}

void PluginList::sortForClosing() {
  Snapshot previous;
  std::lock_guard writeLock(writeMutex_);
  Vector next = *current_;
  std::sort(next.begin(), next.end(), closesBefore);
  previous = publish(std::move(next));
}

Plugin* findPluginWithId(const PluginList::Snapshot& plugins, uint32_t id) {
  for (const auto& plugin : *plugins)
    if (plugin->hasId(id)) return plugin.get();
  return nullptr;
}

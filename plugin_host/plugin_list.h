// The core's ordered list of open plug-ins, guarded for readers on other
// threads.
//
// Copy-on-write: every mutation builds a new vector and publishes it as a
// new Snapshot; readers take the current Snapshot (one shared_ptr copy
// under `pointerMutex_`) and then walk it without any lock, so a reader
// never sees a half-changed list and a mutation never waits for a walk to
// finish. Readers: the dispatch loop, the io thread routing parent replies,
// search threads. Mutators: the life-cycle passes on the core's life-cycle
// thread; `writeMutex_` serialises them should they ever run elsewhere.
//
// A mutation that drops the last reference to a Plugin runs its destructor
// (Close, Unload, thread joins) on the mutating thread after both mutexes
// are released, so a plug-in thread that takes a snapshot meanwhile cannot
// deadlock against it. A reader that holds a snapshot keeps its plug-ins
// alive until it lets go.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "plugin.h"

class PluginList {
 public:
  using Snapshot = std::shared_ptr<const std::vector<std::shared_ptr<Plugin>>>;

  PluginList();

  // The list as it is now; never null. Stays valid and unchanged while held.
  // Keep the result in a variable while iterating: in a range-for over
  // *snapshot() the returned pointer dies before the loop body runs, and
  // a concurrent change then frees the vector under the loop.
  Snapshot snapshot() const;
  std::size_t size() const { return snapshot()->size(); }

  void append(std::shared_ptr<Plugin> plugin);
  void pushFront(std::shared_ptr<Plugin> plugin);

  // Drops every entry for which pred(const std::shared_ptr<Plugin>&) is
  // true, keeping the order of the rest.
  template <class Pred>
  void removeIf(Pred pred) {
    Snapshot previous;
    std::lock_guard writeLock(writeMutex_);
    Vector next;
    next.reserve(current_->size());
    for (const auto& plugin : *current_) {
      if (!pred(static_cast<const std::shared_ptr<Plugin>&>(plugin))) next.push_back(plugin);
    }
    previous = publish(std::move(next));
  }

  // Closing order: watchdogInterest descending (unsigned), then file name
  // ascending with ASCII case folding. Not stable.
  void sortForClosing();

 private:
  using Vector = std::vector<std::shared_ptr<Plugin>>;

  // Installs `next` and hands back the list it replaced, for the caller to
  // release outside the locks. Requires writeMutex_.
  Snapshot publish(Vector next);

  std::mutex writeMutex_;
  mutable std::mutex pointerMutex_;
  // Replaced only under both mutexes; read by mutators under writeMutex_.
  Snapshot current_;
};

// The first plug-in of `plugins` that carries plug-in id `id`, or null.
Plugin* findPluginWithId(const PluginList::Snapshot& plugins, uint32_t id);

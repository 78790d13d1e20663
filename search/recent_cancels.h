// The most recent search cancellations, so that a query answers "cancelled"
// for an id somebody cancelled even when no thread serves it (a cancel that
// raced ahead of the request, or a search that has already finished).
//
// A fixed ring of kCapacity ids: the oldest cancel leaves first, so the
// memory stays bounded whatever the plug-ins send. Id 0 names no search and
// is never kept. Not locked: the search handler's mutex guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_set>

class RecentCancels {
 public:
  static constexpr std::size_t kCapacity = 1024;

  RecentCancels() { members_.reserve(kCapacity); }

  // Keeps `id`, pushing out the oldest kept id when the ring is full; an id
  // already kept stays where it is.
  void add(uint32_t id);
  bool contains(uint32_t id) const { return members_.count(id) != 0; }
  // Forgets `id` (a new request reuses it afresh).
  void remove(uint32_t id);

 private:
  std::array<uint32_t, kCapacity> ring_{};  // 0: an empty slot
  std::size_t next_ = 0;                    // the slot the next add takes
  std::unordered_set<uint32_t> members_;    // the ids of the ring, for lookups
};

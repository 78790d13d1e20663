// Recycled memory for event payload blocks. A recorder posts the same few
// frame sizes thousands of times a second; handing a just-freed block of
// the right size class back to the next poster keeps its cache lines warm
// and keeps the allocator (its locks, its trimming, its page faults) off
// the path of every frame.
//
// Blocks come in size classes, four per doubling, so a class wastes at
// most a quarter of its block. Small classes are carved from malloc. Page
// classes (over 4 KiB) are mapped on their own, so a block given back
// really leaves the process, and the untouched tail of a block is never
// resident. Blocks past the largest class are mapped for one use.
//
// Freed blocks wait first in a small cache of the freeing thread, then,
// handed over in chains, in a shared list per class, newest first. Both
// are capped: the thread cache per class (kThreadCacheBytesPerClass), the
// shared lists together (kMaxSharedBytes, a quarter of it per class); a
// block past a cap goes back to the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace payload_pool {

// A block of at least `bytes` bytes, and the class to give it back under;
// null block when there is no memory.
struct Block {
  void* memory = nullptr;
  uint32_t blockClass = 0;
};

Block take(std::size_t bytes);

// Gives back a block taken for `bytes` bytes under `blockClass`.
void give(void* memory, uint32_t blockClass, std::size_t bytes);

// Returns the shared lists to the system (the thread caches stay: they are
// small and their owners may be busy with them).
void releaseShared();

// Bytes waiting in the shared lists.
std::size_t sharedBytes();

}  // namespace payload_pool

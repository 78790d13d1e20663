// Recycled memory for event payload blocks. A recorder posts the same few
// frame sizes thousands of times a second; handing a just-freed block of
// the right size class back to the next poster keeps its cache lines warm
// and keeps the allocator (its locks, its trimming, its page faults) off
// the path of every frame.
//
// Every block is exactly what malloc returned, so whoever holds it last,
// the core or a plug-in, may give it back with free(). Blocks come in size
// classes, four per doubling, so a class wastes at most a quarter of its
// block; blocks past the largest class are allocated for one use. A block
// leaving the pool goes back with free(); the memory guard's trimming then
// returns the allocator's free pages to the system (and the allocator maps
// its largest blocks on their own anyway).
//
// Freed blocks wait first in a small cache of the freeing thread, then,
// handed over in chains, in a shared list per class, newest first. Both
// are capped: the thread cache per class (kThreadCacheBytesPerClass), the
// shared lists together (kMaxSharedBytes, a quarter of it per class); a
// block past a cap goes back to the allocator.
#pragma once

#include <cstddef>

namespace payload_pool {

// A malloc'd block of at least `bytes` bytes; null when there is no memory.
void* take(std::size_t bytes);

// Gives back a block taken for `bytes` bytes.
void give(void* block, std::size_t bytes);

// Gives the shared lists back to the allocator at once, and every
// thread's cache on that thread's next take or give: the caches belong
// to their threads without a lock.
void releaseSpare();

// Bytes waiting in the shared lists, and in the calling thread's cache.
std::size_t sharedBytes();
std::size_t threadCacheBytes();

}  // namespace payload_pool

// Allocation and release of event buffers, the one place that keeps
// evmem::stats words 0 and 17 and the table of live buffers in step with
// the blocks that exist.
#pragma once

#include <cstdint>

// Why newEventBuffer made no buffer.
enum class NoEventBuffer {
  NothingToCopy,
  NoMemory,
  // The table of live buffers cannot take the block's address: a buffer
  // whose decrefs would all be refused is not handed out.
  Untrackable,
};

// A malloc'd buffer holding a copy of `length` bytes, reference count 0;
// null when there is nothing to copy, no memory, or no room to track it
// (then `why`, when given, says which).
void* newEventBuffer(const void* bytes, uint32_t length, NoEventBuffer* why = nullptr);

// Frees the buffer whose payload starts at `data` (null does nothing).
void freeEventBuffer(void* data);

// Allocation and release of event buffers, the one place that keeps
// evmem::stats words 0 and 17 in step with the blocks that exist.
#pragma once

#include <cstdint>

// A malloc'd buffer holding a copy of `length` bytes, reference count 0;
// null when there is nothing to copy or no memory.
void* newEventBuffer(const void* bytes, uint32_t length);

// Frees the buffer whose payload starts at `data` (null does nothing).
void freeEventBuffer(void* data);

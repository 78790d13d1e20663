// Readings of the process's and the machine's memory.
#pragma once

#include <cstdint>

// Resident bytes of this process from /proc/self/statm; 0 when unreadable.
uint32_t getHeapAlloc();

// The resident-size limit for a machine with `totalRam` bytes: 80 % of the
// RAM (in whole hundredths) from 512 MiB up, 190 MiB below.
uint64_t memoryLimitFor(uint64_t totalRam);

// The machine's total RAM through sysinfo; 0 when it fails.
uint64_t totalMachineRam();

// Hands memory the allocator keeps for reuse back to the system, so that
// the resident size follows what is in use after a burst.
void releaseFreedMemory();

// Soft limit of the stack size, for the limits log line.
uint64_t stackSoftLimit();

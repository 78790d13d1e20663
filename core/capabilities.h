// Narrowing the capability sets of the whole process.
//
// Linux keeps capabilities per thread, and a new thread copies the sets of
// the thread that creates it. The core narrows its sets after the plug-ins
// have opened, when the io thread, the plug-ins' worker and reader threads
// and whatever threads the plug-ins started themselves already exist: a
// narrowing of the calling thread alone would leave all of them with the
// start-up sets. So the change is made on the calling thread and then on
// every other thread of the process, each told by the signal SIGRTMIN+4,
// round after round until no thread is left that was not told; threads
// started later inherit the narrowed sets from their creators.
//
// The signal's handler stays installed for the life of the process (with
// SA_RESTART): a thread that blocks signals keeps the signal pending and
// takes the change whenever it unblocks, and a late signal never kills.
// A plug-in thread in a call the kernel does not restart (poll, nanosleep)
// sees EINTR once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Capability masks of the low 32 capabilities.
inline constexpr uint32_t kCapsWhileStarting = 0x23000;  // NET_ADMIN, NET_RAW, SYS_RAWIO
inline constexpr uint32_t kCapsWhileRunning = 0x3000;    // NET_ADMIN, NET_RAW

// A thread that still holds the previous sets, and why.
struct UnnarrowedThread {
  pid_t tid;
  std::string name;    // its /proc comm
  std::string reason;  // e.g. "it blocks signals"
};

struct CapabilityChange {
  // errno of the calling thread's own change; when set, no other thread
  // was told.
  int error = 0;
  std::vector<UnnarrowedThread> unnarrowed;
};

// Sets effective = permitted = mask, nothing inheritable, no upper
// capabilities, on every thread of the process. Threads are waited for
// 2 s at most, and a thread that blocks the signal not at all. One change
// at a time; safe from any thread but a signal handler.
CapabilityChange setProcessCapabilities(uint32_t mask);

// setProcessCapabilities, logging a failure of the calling thread's own
// change as "capset failed: {}" and each thread left out as a Warning.
void narrowProcessCapabilities(uint32_t mask);

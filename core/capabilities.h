// Narrowing the capability sets of the whole process.
//
// Linux keeps capabilities per thread, and a new thread copies the sets of
// the thread that creates it. The core narrows its sets after the plug-ins
// have opened, when the io thread, the plug-ins' worker and reader threads
// and whatever threads the plug-ins started themselves already exist: a
// narrowing of the calling thread alone would leave all of them with the
// start-up sets. So the change is made on the calling thread and then on
// every other thread of the process, each told by a signal, round after
// round until no thread is left that was not narrowed; threads started
// later inherit the narrowed sets from their creators.
#pragma once

#include <cstdint>

// Capability masks of the low 32 capabilities.
inline constexpr uint32_t kCapsWhileStarting = 0x23000;  // NET_ADMIN, NET_RAW, SYS_RAWIO
inline constexpr uint32_t kCapsWhileRunning = 0x3000;    // NET_ADMIN, NET_RAW

// Sets effective = permitted = mask, nothing inheritable, no upper
// capabilities, on every thread of the process. Returns 0, or an errno
// value: that of the calling thread's own change, or ETIMEDOUT when some
// thread did not take the change (it blocks the signal, for one).
int setProcessCapabilities(uint32_t mask);

// Narrowing the process's capability sets with the raw capset call (no
// libcap on the target).
#pragma once

#include <cstdint>

// Capability masks of the low 32 capabilities.
inline constexpr uint32_t kCapsWhileStarting = 0x23000;  // NET_ADMIN, NET_RAW, SYS_RAWIO
inline constexpr uint32_t kCapsWhileRunning = 0x3000;    // NET_ADMIN, NET_RAW

// Sets effective = permitted = mask, nothing inheritable, no upper
// capabilities. Returns 0 or an errno value.
int setProcessCapabilities(uint32_t mask);

// The memory alarm document the core raises when throttling starts or ends.
#pragma once

#include <cstdint>
#include <string>

// Compact text: <?xml?><zOVU><Memory ID="-2147483648" Throttling="0|1"
// Time="<seconds>" mseTime="<milliseconds>"/></zOVU>, both times derived
// from the one steady-clock reading `steadyNs`. Throws only std::bad_alloc.
std::string buildMemoryAlarmText(bool throttled, int64_t steadyNs);

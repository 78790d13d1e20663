// Human-readable byte counts for statistics and memory lines.
#pragma once

#include <cstdint>
#include <string>

// Below 100 KiB (in magnitude) the count itself with digit grouping
// ("99,999"); above, binary units rounded up at hundredths ("1.5MiB").
std::string formatByteSize(int64_t n);

// One console line: "<level colour>HH:MM:SS.mmm<cyan> <module><reset> <text>\n".
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

// Two rows (plain, coloured) of seven columns: level buckets 0..4, the
// module-name colour, and the reset.
inline constexpr std::string_view kConsoleColours[2][7] = {
    {"", "", "", "", "", "", ""},
    {"\x1b[38;5;248m", "\x1b[32m", "\x1b[38;5;227m", "\x1b[38;5;196m",
     "\x1b[38;5;37m\x1b[38;5;1m", "\x1b[36m", "\x1b[0m"},
};

// The text without trailing NUL, LF and CR bytes.
std::string_view stripLineEnd(std::string_view text);

// Wall-clock milliseconds since the epoch, read with clock_gettime: on the
// 32-bit target this code is built with a 64-bit time_t, while the C++
// library's system_clock may still be built with a 32-bit one that wraps in
// 2038.
int64_t wallClockMs();

// Formats the line into `out` (cleared first). `level` is clamped to 100;
// `epochMs` is wall-clock milliseconds, shown in local time.
void formatConsoleLine(fmt::memory_buffer& out, bool colour, uint32_t level, int64_t epochMs,
                       std::string_view moduleName, std::string_view text);

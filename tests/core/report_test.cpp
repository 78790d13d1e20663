// Texts the core writes: the statistics report, byte sizes and console
// lines, byte for byte.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "byte_size.h"
#include "console_line.h"
#include "statistics_report.h"

namespace {

// Values up to 102,399 print as grouped integers and 102,400 (100 KiB) is the first scaled one.
// The expected fractions are rounded away from zero to two decimals: 3,000,000 / 1,048,576 is
// 2.861, shown as 2.87, and 1,048,577 shows as 1.01. INT64_MIN has no positive int64 counterpart,
// yet prints as exactly 8 EiB (2^63 bytes).
TEST(ByteSize, GroupsSmallCountsAndScalesLargeOnes) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  constexpr Case cases[] = {
      {0, "0"},          {999, "999"},           {99999, "99,999"},
      {102399, "102,399"}, {-102399, "-102,399"}, {102400, "100KiB"},
      {-102400, "-100KiB"}, {1572864, "1.5MiB"},  {-3000000, "-2.87MiB"},
      {1048577, "1.01MiB"}, {INT64_MIN, "-8EiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatByteSize(c.bytes), c.text) << c.bytes;
}

TEST(StatisticsReport, TopHoldersLargestFirstAscendingOnTiesFiveAtMost) {
  uint32_t counts[256] = {};
  counts[0] = 4;
  counts[3] = 9;
  counts[7] = 4;
  counts[9] = 4;
  counts[12] = 20;
  counts[200] = 4;
  counts[201] = 1;  // a sixth, smaller holder is left out
  const auto top = topHolders(counts);
  // Ties on 4 sort by ascending index: 0, 7 and 9 fill the five places, so holder 200 is cut along
  // with 201.
  const std::vector<std::pair<unsigned, uint32_t>> expected = {
      {12, 20}, {3, 9}, {0, 4}, {7, 4}, {9, 4}};
  EXPECT_EQ(top, expected);
  EXPECT_EQ(topHoldersText(top, [](unsigned h) { return h == 0 ? std::string("Core")
                                                              : "PI" + std::to_string(h); }),
            "PI12 20, PI3 9, Core 4, PI7 4, PI9 4");
}

TEST(StatisticsReport, ThreeLinesWithGroupedCountsAndByteSizes) {
  ReportFigures f;
  f.queued = 1234;
  f.events = 1234567;
  f.idleSeconds = 12;
  f.throttledVideo = 1000;
  f.throttledAudio = 2;
  f.logTimeUs = 5000000000ull;
  f.ipcRequests = 3;
  f.ipcResults = 4;
  f.ipcResultBytes = 2048;
  f.searchRequests = 5;
  f.searchCancels = 6;
  f.searchReplies = 7;
  f.searchReplyBytes = 1572864;
  f.memoryInUse = 3145728;
  f.memoryAtLastReport = 2097152;
  f.liveBuffers = 12345;
  f.liveBytes = 99;
  EXPECT_EQ(formatStatisticsReport(f, "Core 3"),
            "InQ:1,234 events:1,234,567 idle:12s throttled[v:1,000 a:2]\n"
            "ltm:5,000,000,000us ipc[r:3 p:4 d:2,048] srch[r:5 c:6 p:7 d:1.5MiB]\n"
            "memory[inuse:3MiB +1MiB] refblks:12,345(99) top: Core 3");
  // The change is inuse minus memoryAtLastReport: 3 MiB against 4 MiB gives "-1MiB", and an equal
  // pair prints no change at all.
  f.memoryAtLastReport = 4194304;
  EXPECT_NE(formatStatisticsReport(f, "").find("memory[inuse:3MiB -1MiB] "), std::string::npos);
  f.memoryAtLastReport = f.memoryInUse;
  EXPECT_NE(formatStatisticsReport(f, "").find("memory[inuse:3MiB] "), std::string::npos);
}

TEST(ConsoleLine, ColourRowTimeModuleAndText) {
  // The process is switched to UTC so the local-time clock fields match the expected texts; this
  // changes the environment for every later test in the program.
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t epochMs = 1700000000042;  // 22:13:20.042 UTC
  struct Case {
    bool colour;
    uint32_t level;
    const char* line;
  };
  const Case cases[] = {
      {true, 0, "\x1b[38;5;248m22:13:20.042\x1b[36m core\x1b[0m hello\n"},
      {true, 60, "\x1b[38;5;227m22:13:20.042\x1b[36m core\x1b[0m hello\n"},
      {true, 130, "\x1b[38;5;37m\x1b[38;5;1m22:13:20.042\x1b[36m core\x1b[0m hello\n"},
      {false, 75, "22:13:20.042 core hello\n"},
  };
  // One buffer serves every call, so each whole-buffer comparison holds only if formatConsoleLine
  // replaces what the buffer held rather than appending.
  fmt::memory_buffer out;
  for (const Case& c : cases) {
    formatConsoleLine(out, c.colour, c.level, epochMs, "core", "hello");
    EXPECT_EQ(fmt::to_string(out), c.line) << c.level;
  }
  // Past 2038, where a 32-bit time_t would have wrapped.
  formatConsoleLine(out, false, 0, 2214097445678, "core", "leap day");
  EXPECT_EQ(fmt::to_string(out), "03:04:05.678 core leap day\n");
  // Trailing carriage returns, newlines and NUL bytes are all stripped, so a string made only of
  // line ends becomes empty.
  EXPECT_EQ(stripLineEnd(std::string_view("text\r\n\0\n", 9)), "text");
  EXPECT_EQ(stripLineEnd("\r\n\r\n"), "");
}

}  // namespace

/*
 * Builds the dispatch loop's statistics report text. topHolders keeps the five largest nonzero
 * counts of a 256-entry table, topHoldersText names and joins them, and formatStatisticsReport
 * fills the three-line template with them. Counts are grouped by the core's locale.
 */
#include "statistics_report.h"

#include <fmt/format.h>

#include "byte_size.h"
#include "format_locale.h"

std::vector<std::pair<unsigned, uint32_t>> topHolders(const uint32_t (&counts)[256]) {
  std::vector<std::pair<unsigned, uint32_t>> top;
  // Room for six: the sixth is inserted before the trim, so the vector never reallocates.
  top.reserve(6);
  for (unsigned holder = 0; holder < 256; ++holder) {
    const uint32_t count = counts[holder];
    if (count == 0) continue;
    // Passing entries whose count is at least the new one keeps equal counts in ascending holder
    // order, since holders arrive ascending.
    auto it = top.begin();
    while (it != top.end() && it->second >= count) ++it;
    top.insert(it, {holder, count});
    if (top.size() > 5) top.pop_back();
  }
  return top;
}

std::string topHoldersText(const std::vector<std::pair<unsigned, uint32_t>>& holders,
                           const std::function<std::string(unsigned)>& nameOf) {
  std::string text;
  // Empty before the first name, ", " after it.
  const char* separator = "";
  for (const auto& [holder, count] : holders) {
    fmt::format_to(std::back_inserter(text), ev::core::getLoc(), "{}{} {:L}", separator,
                   nameOf(holder), count);
    separator = ", ";
  }
  return text;
}

namespace {

// For example, now 5000 and before 3000 gives the size of 5000, then " +" and the size of 2000; a
// drop passes the negative difference after a space, and no change adds nothing.
std::string memoryText(uint32_t now, uint32_t before) {
  std::string text = formatByteSize(now);
  if (now > before) {
    text += " +";
    // The widening to int64_t happens before the subtraction, so a drop cannot wrap around as
    // uint32_t.
    text += formatByteSize(static_cast<int64_t>(now) - before);
  } else if (now < before) {
    text += " ";
    text += formatByteSize(static_cast<int64_t>(now) - before);
  }
  return text;
}

}  // namespace

std::string formatStatisticsReport(const ReportFigures& f, const std::string& topText) {
  return fmt::format(ev::core::getLoc(),
                     "InQ:{:L} events:{:L} idle:{}s throttled[v:{:L} a:{:L}]\n"
                     "ltm:{:L}us ipc[r:{:L} p:{:L} d:{}] srch[r:{:L} c:{:L} p:{:L} d:{}]\n"
                     "memory[inuse:{}] refblks:{:L}({}) top: {}",
                     f.queued, f.events, f.idleSeconds, f.throttledVideo, f.throttledAudio,
                     f.logTimeUs, f.ipcRequests, f.ipcResults, formatByteSize(f.ipcResultBytes),
                     f.searchRequests, f.searchCancels, f.searchReplies,
                     formatByteSize(f.searchReplyBytes),
                     memoryText(f.memoryInUse, f.memoryAtLastReport), f.liveBuffers,
                     formatByteSize(f.liveBytes), topText);
}

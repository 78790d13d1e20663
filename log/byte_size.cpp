/*
 * Turns a signed byte count into short text: locale-grouped digits below 100 KiB in magnitude,
 * otherwise a binary-unit figure rounded up to hundredths.
 */
#include "byte_size.h"

#include <cmath>

#include <fmt/format.h>

#include "format_locale.h"

std::string formatByteSize(int64_t n) {
  // Unsigned magnitude: INT64_MIN has no positive counterpart.
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  if (magnitude < 102400) return fmt::format(ev::core::getLoc(), "{:L}", n);
  double v = static_cast<double>(magnitude);
  int unit = 0;
  while (v >= 1024.0) {
    v *= 0.0009765625;
    ++unit;
  }
  // For example, 1572864 is divided by 1024 twice to give 1.5 with unit 2, which prints as 1.5MiB.
  v = std::ceil(v * 100.0) / 100.0;
  static constexpr char kUnits[] = "_KMGTPE";
  return fmt::format("{}{}{}{}", n < 0 ? "-" : "", v, kUnits[unit], "iB");
}

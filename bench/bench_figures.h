// The figures the benchmark programs print: the median of a few runs with
// the smallest and the largest, so that one run disturbed by other work on
// the machine neither makes nor hides a result, and the spread shows how far
// the runs agree. Ratios are taken between medians.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

constexpr int kDefaultRuns = 5;

struct Figure {
  double median = 0, min = 0, max = 0;
};

// The median (the mean of the middle two for an even count), min and max.
inline Figure figureOf(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  return {median, samples.front(), samples.back()};
}

// "median [min-max]", each with `decimals` digits after the point.
inline std::string figureText(const Figure& f, int decimals = 0) {
  char text[96];
  std::snprintf(text, sizeof text, "%.*f [%.*f-%.*f]", decimals, f.median, decimals, f.min, decimals,
                f.max);
  return text;
}

// The ratio of the medians; 0 when the second is 0.
inline double ratio(const Figure& a, const Figure& b) { return b.median != 0 ? a.median / b.median : 0; }

// Takes "--runs N" out of the arguments, so that a program's own reading of
// the rest stays as it was; returns N (at least 1), or kDefaultRuns when the
// option is not there.
inline int takeRunsOption(int& argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") != 0) continue;
    const int runs = std::max(1, std::atoi(argv[i + 1]));
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];  // with the closing null
    argc -= 2;
    return runs;
  }
  return kDefaultRuns;
}

}  // namespace bench

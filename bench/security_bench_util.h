// Shared pieces of the security benchmarks: the reference library's
// hardware paths are masked so that both sides run table-driven code, and
// the two sides take turns at timed runs (--runs, default 5), so that a slow
// spell of the shared machine hits both alike. Each rate is the median of
// the runs with min-max, and the ratio is that of the medians.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench_figures.h"

namespace secbench {

// The reference library reads its capability mask once, when it loads, so
// each comparison runs in a fresh copy of this program with the mask in its
// environment. The first mask clears AES-NI and carry-less multiply (first
// word) and the SHA extensions (second word), leaving the vector code; the
// second also clears SSSE3, AVX, AVX2, BMI and ADX, leaving the plain integer
// code. Returns true in the parent, which has nothing else to do; a mask
// already in the environment is kept, so other paths can be tried by hand.
inline bool runUnderReferenceMasks(char** argv) {
  if (std::getenv("OPENSSL_ia32cap") != nullptr) return false;
  struct Mask {
    const char* label;
    const char* value;
  };
  constexpr Mask kMasks[] = {
      {"hardware AES/SHA masked", "~0x200000200000000:~0x20000000"},
      {"integer code only", "~0x1200020200000000:~0x200B0128"},
  };
  for (const auto& mask : kMasks) {
    std::printf("== reference: %s (OPENSSL_ia32cap=%s)\n", mask.label, mask.value);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      setenv("OPENSSL_ia32cap", mask.value, 1);
      execv("/proc/self/exe", argv);
      std::perror("execv /proc/self/exe");
      _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  return true;
}

// MB/s (10^6 bytes per second) of one timed run of `run`, which processes
// `bytes` per call, called again and again for at least 0.2 s.
inline double rate(size_t bytes, const std::function<void()>& run) {
  using Clock = std::chrono::steady_clock;
  constexpr double kMinSeconds = 0.2;
  size_t calls = 0;
  const auto start = Clock::now();
  double seconds = 0;
  do {
    run();
    ++calls;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < kMinSeconds);
  return static_cast<double>(bytes) * calls / seconds / 1e6;
}

inline void printRatesHeading(int runs) {
  std::printf("MB/s, median of %d runs [min-max]; ratio of the medians\n", runs);
}

// Times `ours` and `reference` in turn, `runs` times each, and prints the
// rates and their ratio.
inline void compare(const char* what, size_t bytes, int runs, const std::function<void()>& ours,
                    const std::function<void()>& reference) {
  std::vector<double> oursRates;
  std::vector<double> referenceRates;
  for (int run = 0; run < runs; ++run) {
    oursRates.push_back(rate(bytes, ours));
    referenceRates.push_back(rate(bytes, reference));
  }
  const bench::Figure oursRate = bench::figureOf(oursRates);
  const bench::Figure referenceRate = bench::figureOf(referenceRates);
  std::printf("%-40s ours %22s MB/s   reference %22s MB/s   ratio %.2f\n", what,
              bench::figureText(oursRate, 1).c_str(), bench::figureText(referenceRate, 1).c_str(),
              bench::ratio(oursRate, referenceRate));
}

}  // namespace secbench

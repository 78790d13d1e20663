// Before the dispatcher sleeps for want of records it may spin a little.
// When records come close together the next one usually arrives within
// microseconds; catching it awake spares the poster a wake-up call (a
// system call and an interrupt to the other CPU) and the dispatcher a
// sleep. When records come far apart spinning would only burn a CPU (and
// take it from the threads that post), so it spins only after an idle
// spell that was short, only for about as long again, and never on a
// machine with one CPU, where it would only hold up the poster.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>

class IdleSpinner {
 public:
  using Clock = std::chrono::steady_clock;
  // Longer than a poster takes between records at full speed, far
  // shorter than the gap between frames of a camera.
  static constexpr auto kSpinLimit = std::chrono::microseconds(50);
  static constexpr auto kShortestSpin = std::chrono::microseconds(20);

  bool worthSpinning() const { return severalCpus_ && lastIdle_ < kSpinLimit; }

  // Spins until `ready()`, for twice the last idle spell (records keep
  // their pace, give or take a poster's lost time slice), at least
  // kShortestSpin and never past kSpinLimit.
  template <class Ready>
  void spinUntil(Ready&& ready) const {
    const auto deadline =
        Clock::now() + std::clamp<Clock::duration>(2 * lastIdle_, kShortestSpin, kSpinLimit);
    for (unsigned round = 1;; ++round) {
      if (ready()) return;
      relax();
      if (round % 64 == 0 && Clock::now() >= deadline) return;
    }
  }

  // The dispatcher went idle `idle` ago and now has records again.
  void noteIdleSpell(Clock::duration idle) { lastIdle_ = idle; }

 private:
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    asm volatile("" ::: "memory");
#endif
  }

  const bool severalCpus_ = sysconf(_SC_NPROCESSORS_ONLN) > 1;
  Clock::duration lastIdle_ = Clock::duration::zero();
};

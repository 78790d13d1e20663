#!/usr/bin/env bash
# Installs what is needed, builds and runs every test suite:
#   1. native build (also builds the benchmarks and sample plug-ins),
#   2. address + undefined-behaviour sanitizers,
#   3. thread sanitizer over the hub, plug-in host and stop-safety suites,
#   4. the reference target, 32-bit little-endian MIPS, under qemu-mipsel,
#   5. short libFuzzer runs (clang) over the checked-in corpora,
#   6. a one-minute soak of the native core at a recorder's load.
# Usage: scripts/test.sh [stage...]   (stages: native asan tsan mipsel fuzz soak)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${DVR_BUILD_ROOT:-$root/build}
jobs=${DVR_JOBS:-$(nproc)}
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(native asan tsan mipsel fuzz soak)

bash "$root/scripts/install-deps.sh"

passed=0
failed=0
summary=()

configure_and_build() {  # dir, targets ('' for all), cmake args...
  local dir=$1 targets=$2; shift 2
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  if [ -n "$targets" ]; then
    # shellcheck disable=SC2086
    cmake --build "$dir" -j "$jobs" --target $targets
  else
    cmake --build "$dir" -j "$jobs"
  fi
}

run_ctest() {  # name, dir, ctest args...
  local name=$1 dir=$2; shift 2
  local log="$dir/ctest.log" status=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") | tee "$log" || status=$?
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  local total=0 bad=0
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    bad=${BASH_REMATCH[1]}; total=${BASH_REMATCH[2]}
  fi
  if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; fi
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  summary+=("$name: $((total - bad)) passed, $bad failed")
}

for stage in "${stages[@]}"; do
  case $stage in
    native)
      configure_and_build "$build/native" "" -DDVR_BUILD_BENCH=ON
      run_ctest native "$build/native" ;;
    asan)
      configure_and_build "$build/asan" "" -DDVR_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest asan "$build/asan" ;;
    tsan)
      configure_and_build "$build/tsan" "core_tests plugin_host_tests stop_safety_tests" -DDVR_SANITIZE=thread
      TSAN_OPTIONS=halt_on_error=1 run_ctest tsan "$build/tsan" -R '^(core|plugin_host|stop_safety)_tests$' ;;
    mipsel)
      bash "$root/scripts/mipsel-sysroot.sh" "$build/mipsel-sysroot"
      configure_and_build "$build/mipsel" "" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mipsel-toolchain.cmake" \
        -DDVR_MIPSEL_SYSROOT="$build/mipsel-sysroot"
      run_ctest mipsel "$build/mipsel" ;;
    fuzz)
      CC=clang CXX=clang++ configure_and_build "$build/fuzz" fuzz_all -DDVR_BUILD_FUZZ=ON \
        -DDVR_SANITIZE=address,undefined
      run_ctest fuzz "$build/fuzz" -R '^fuzz_' ;;
    soak)
      if DVR_BUILD_ROOT=$build bash "$root/scripts/soak.sh" 60; then
        passed=$((passed + 1)); summary+=("soak: 1 passed, 0 failed")
      else
        failed=$((failed + 1)); summary+=("soak: 0 passed, 1 failed")
      fi ;;
    *) echo "unknown stage: $stage" >&2; exit 64 ;;
  esac
done

printf '%s\n' "${summary[@]}"
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

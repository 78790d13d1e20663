#!/usr/bin/env bash
# Soak run: the core under the stand-in parent at a recorder's load (the
# sample plug-ins plus tests/soak: 64 video streams at 25 fps, 64 audio
# streams, a recorder keeping payloads, a search and a cancel every second,
# a parent request every 100 ms). Midway the recorder stalls for 10 s, and
# the core, preloaded with a small machine's memory size, must throttle,
# drop live frames and resume each stream on a key frame.
#
# Usage: scripts/soak.sh [--target mipsel] [seconds]   (default 120, at least 40)
#
# Ends with one line:
#   soak: <events> events, rss <start>→<end> KiB, threads <a>→<b>, fds <c>→<d>,
#   throttled <yes|no>, refblks <n>, exit <status>
# The start figures are taken after a 10 s warm-up, the end ones two
# seconds before the stop. Under qemu-mipsel, rss is the guest's memory,
# not the emulator's. The run fails if the resident size grew by more than 5 %,
# threads or descriptors grew at all, payloads were still referenced at exit,
# the guard never throttled, a stream resumed on a delta frame, or the core
# did not exit with 0.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
target=native
if [ "${1:-}" = "--target" ]; then
  target=$2
  shift 2
fi
seconds=${1:-120}
if [ "$seconds" -lt 40 ]; then echo "soak: at least 40 seconds" >&2; exit 64; fi
warmup=10
stall_for=10
stall_at=$((seconds / 2 - stall_for))

build=${DVR_BUILD_ROOT:-$root/build}
case $target in
  native)
    tree=$build/native
    [ -f "$tree/CMakeCache.txt" ] || cmake -S "$root" -B "$tree" -G Ninja >/dev/null ;;
  mipsel)
    tree=$build/mipsel
    bash "$root/scripts/mipsel-sysroot.sh" "$build/mipsel-sysroot"
    [ -f "$tree/CMakeCache.txt" ] || cmake -S "$root" -B "$tree" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mipsel-toolchain.cmake" \
      -DDVR_MIPSEL_SYSROOT="$build/mipsel-sysroot" >/dev/null ;;
  *) echo "soak: unknown target $target" >&2; exit 64 ;;
esac
cmake --build "$tree" -j "$(nproc)" --target dvr_soak >/dev/null

# The run's own folder: the core with its plug-ins beside it, and an
# identity script, so that the core starts without complaint.
umask 022  # a root core refuses plug-in files and folders others could write
work=$(mktemp -d "${TMPDIR:-/tmp}/dvr-soak-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/plugins" "$work/scripts"
cp "$tree/bin/core" "$work/"
cp "$tree/bin/plugins/"{LogPI,RecorderPI}.so "$tree/bin/soak/plugins/"*.so "$work/plugins/"
printf '#!/bin/sh\necho soak-machine\n' > "$work/scripts/get_id.sh"
chmod 755 "$work/scripts/get_id.sh"

shim=$tree/bin/soak/small_machine.so
parent=("$build/native/bin/standin_parent")
[ -x "${parent[0]}" ] || parent=("$tree/bin/standin_parent")
if [ "$target" = mipsel ]; then
  libs=$build/mipsel-sysroot/usr/lib/mipsel-linux-gnu:$build/mipsel-sysroot/lib/mipsel-linux-gnu:/usr/mipsel-linux-gnu/lib
  for word in qemu-mipsel -L /usr/mipsel-linux-gnu -E "LD_LIBRARY_PATH=$libs" -E "LD_PRELOAD=$shim"; do
    parent+=(--wrapper "$word")
  done
  # The stand-in parent is a native program: it needs no preload.
  parent_env=()
else
  parent_env=(env "LD_PRELOAD=$shim")
fi

cd "$work"
export DVR_SOAK_STALL_AT=$stall_at DVR_SOAK_STALL_FOR=$stall_for
status=0
"${parent_env[@]}" "${parent[@]}" --stop-after "$seconds" --ready-file core.xml -- ./core \
  > out.txt 2> err.txt &
standin=$!

core_pid() { pgrep -P "$standin" | head -1; }
field() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
# Threads come and go with searches: the fewest seen over half a second.
fewest_threads() {
  local least=1000000 n
  for _ in 1 2 3 4 5; do
    n=$(field "$1" Threads)
    [ "$n" -lt "$least" ] && least=$n
    sleep 0.1
  done
  echo "$least"
}
# Under qemu-mipsel the process is the emulator: its own heap (translated
# code, the bookkeeping of every guest mapping) grows over a run whatever
# the core does. The core's memory is the guest's: the mappings in the low
# 4 GiB, where qemu-user places a 32-bit guest on a 64-bit host (checked:
# the core's own image must be there, or the whole process is counted).
guest_rss() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { split($1, range, "-"); low = length(range[1]) <= 8
                                 if (low && $6 ~ /\/core$/) image = 1 }
       /^Rss:/ { if (low) sum += $2 }
       END { print image ? sum : -1 }' "/proc/$1/smaps"
}
resident() {
  local kib=-1
  [ "$target" = mipsel ] && kib=$(guest_rss "$1")
  [ "$kib" -ge 0 ] || kib=$(field "$1" VmRSS)
  echo "$kib"
}
# The resident size moves with the frames in flight: the median of five
# readings.
median_rss() {
  for _ in 1 2 3 4 5; do
    resident "$1"
    sleep 0.1
  done | sort -n | sed -n 3p
}
figures() { echo "$(median_rss "$1") $(fewest_threads "$1") $(ls "/proc/$1/fd" | wc -l)"; }

until [ -f core.xml ] || ! kill -0 "$standin" 2>/dev/null; do sleep 0.2; done
sleep "$warmup"
pid=$(core_pid)
read -r rss_start threads_start fds_start < <(figures "$pid")
# Each set of figures takes about a second; the end ones are done two
# seconds before the stop.
sleep $((seconds - warmup - 4))
kill -0 "$pid" 2>/dev/null || { echo "soak: the core ended before the run did" >&2; exit 1; }
read -r rss_end threads_end fds_end < <(figures "$pid")
wait "$standin" || status=$?

recorder=$(grep '^soak_recorder:' err.txt || true)
source_line=$(grep '^soak_source:' err.txt || true)
events=$(echo "$recorder" | awk '{ gsub(",", ""); print $3 + $5 }')
throttled=no
grep -q 'available system memory is low, throttling audio/video' out.txt && throttled=yes
refblks=$(sed -n 's/.*refblks: \([0-9,]*\)(.*/\1/p' out.txt | tr -d , | tail -1)
refblks=${refblks:-0}
on_delta=$(echo "$source_line" | sed -n 's/.*on a delta frame \([0-9]*\).*/\1/p')
on_key=$(echo "$source_line" | sed -n 's/.*resumed on a key frame \([0-9]*\).*/\1/p')

echo "$source_line"
echo "$recorder"
echo "soak: ${events:-0} events, rss $rss_start→$rss_end KiB, threads $threads_start→$threads_end," \
  "fds $fds_start→$fds_end, throttled $throttled, refblks $refblks, exit $status"

failures=()
[ "$rss_end" -le $((rss_start + rss_start / 20)) ] || failures+=("resident size grew by more than 5 %")
[ "$threads_end" -le "$threads_start" ] || failures+=("threads grew")
[ "$fds_end" -le "$fds_start" ] || failures+=("descriptors grew")
[ "$refblks" -eq 0 ] || failures+=("payloads still referenced at exit")
[ "$throttled" = yes ] || failures+=("the memory guard never throttled")
[ "${on_key:-0}" -gt 0 ] || failures+=("no stream resumed after throttling")
[ "${on_delta:-1}" -eq 0 ] || failures+=("a stream resumed on a delta frame")
[ "$status" -eq 0 ] || failures+=("the core exited with $status")
if [ "${#failures[@]}" -gt 0 ]; then
  printf 'soak failed: %s\n' "${failures[@]}" >&2
  tail -n 40 out.txt >&2
  exit 1
fi

#!/usr/bin/env bash
# The core's main job: installs what the build needs, builds the core, the
# sample plug-ins and the stand-in parent, then runs the core under the
# stand-in parent for a few seconds (scripts/demo-session.sh): the camera
# streams video and audio and searches the recordings, the recorder consumes
# the streams, answers the searches, asks the parent and uses the crypto
# service, and the parent's stop packet ends the run. With --target mipsel
# the same runs from the 32-bit MIPS build under qemu-mipsel.
# Usage: scripts/run-demo.sh [--target native|mipsel] [seconds]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
builds=${DVR_BUILD_ROOT:-$root/build}
target=native
if [ "${1:-}" = "--target" ]; then
  target=${2:?usage: run-demo.sh [--target native|mipsel] [seconds]}
  shift 2
fi
seconds=${1:-5}

bash "$root/scripts/install-deps.sh"
build=$builds/$target
case $target in
  native) cmake -S "$root" -B "$build" -G Ninja >/dev/null ;;
  mipsel)
    bash "$root/scripts/mipsel-sysroot.sh" "$builds/mipsel-sysroot"
    cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mipsel-toolchain.cmake" \
      -DDVR_MIPSEL_SYSROOT="$builds/mipsel-sysroot" >/dev/null ;;
  *) echo "unknown target: $target (native or mipsel)" >&2; exit 64 ;;
esac
cmake --build "$build" -j "$(nproc)" --target core standin_parent LogPI CameraPI RecorderPI

exec bash "$root/scripts/demo-session.sh" "$build" "$build/demo" "$seconds"

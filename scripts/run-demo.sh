#!/usr/bin/env bash
# The core's main job: builds the core, the sample plug-ins and the
# stand-in parent, then runs the core under the stand-in parent for a few
# seconds with the sample plug-ins streaming video and audio, asking the
# parent and using the crypto service, and stops it with the parent's stop
# packet. Usage: scripts/run-demo.sh [seconds]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${DVR_BUILD_ROOT:-$root/build}/native
seconds=${1:-5}

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target core standin_parent LogPI CameraPI RecorderPI

# The core keeps core.xml, core.log and its scripts/ in its working folder.
work="$build/demo"
mkdir -p "$work"
cd "$work"
status=0
"$build/bin/standin_parent" --name varreld-standin --version 1.0 --stop-after "$seconds" \
  -- "$build/bin/core" || status=$?
echo "--- core.xml (status document saved by the core) ---"
cat core.xml
echo "--- last lines of core.log (written by the LogPI plug-in) ---"
tail -n 8 core.log
echo "core exit status: $status"
exit "$status"

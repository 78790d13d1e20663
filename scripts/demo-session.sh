#!/usr/bin/env bash
# Runs the demo on a built tree: the core with the sample plug-ins under the
# stand-in parent (through the build's emulator, if it has one), in a fresh
# working folder, for SECONDS after the core's first status save. Prints
# the console with one progress line a second in place of the samples' own
# counter lines, then a summary of what the samples and the core reported.
# Exits with the core's exit status.
# Usage: scripts/demo-session.sh BUILD WORK [seconds]
set -euo pipefail

build=$(cd "$1" && pwd) work=$2 seconds=${3:-5}
emulator=()
[ -s "$build/emulator.txt" ] && mapfile -t emulator < "$build/emulator.txt"
wrappers=()
for word in "${emulator[@]}"; do wrappers+=(--wrapper "$word"); done

# A fresh working folder with what a site gives the core: the identity
# script and a starting configuration, which the core then keeps up to date.
rm -rf "$work"
mkdir -p "$work/scripts"
work=$(cd "$work" && pwd)
cat > "$work/scripts/get_id.sh" <<'SCRIPT'
#!/bin/sh
# Prints this machine's identifier: the core derives its crypto key from it.
cat /etc/machine-id 2>/dev/null || uname -n
SCRIPT
chmod +x "$work/scripts/get_id.sh"
printf '<?xml?>\n<zOVU>\n\t<Memory Throttling="1" MaxGopLen="1050"/>\n</zOVU>\n' > "$work/core.xml"

# Turns the samples' counter lines into one progress line a second; passes
# every other console line through.
progress_filter='
function figure(line, label,   at, rest) {
  at = index(line, label)
  if (!at) return "?"
  rest = substr(line, at + length(label))
  sub(/[^0-9].*/, "", rest)
  return rest
}
# Once both samples have reported since the last line.
function report(   refusedVideo, refusedAudio) {
  if (camera == "" || recorder == "") return
  refusedVideo = figure(camera, "refused video ")
  refusedAudio = figure(camera, "refused video " refusedVideo " audio ")
  printf "[progress %2ds] routed: video %s audio %s | refused: video %s audio %s | parent replies: %s | searches: sent %s answered %s\n",
    ++second, figure(recorder, "routed video "), figure(recorder, " audio "), refusedVideo, refusedAudio,
    figure(recorder, "parent replies "), figure(camera, "searches "), figure(recorder, "searches answered ")
  fflush()
  camera = recorder = ""
}
/camera progress: / { camera = $0; report(); next }
/recorder progress: / { recorder = $0; report(); next }
{ print; fflush() }'

cd "$work"
echo "--- console of the core (run for ${seconds}s in $work) ---"
set +e
"${emulator[@]}" "$build/bin/standin_parent" --name varreld-standin --version 1.0 \
  --stop-after "$seconds" --ready-file core.xml "${wrappers[@]}" -- "$build/bin/core" \
  2> errors.log | tee console.log | awk "$progress_filter"
status=${PIPESTATUS[0]}
set -e
if [ -s errors.log ]; then
  echo "--- error output ---"
  cat errors.log
fi

# The first number after `pattern` (a sed expression) in the console line
# that contains `line`, or "?" when the line is missing.
figure() {  # line pattern
  local found
  found=$(grep -F "$1" console.log | tail -1 | sed -n "s/.*$2\([0-9][0-9]*\).*/\1/p" || true)
  echo "${found:-?}"
}
camera="camera posted "
recorder="recorder got "
# A run that failed early still gets its summary, with "?" for what is missing.
crypto=$(grep -o 'crypto round trip through the core.*' console.log | tail -1 | sed 's/.*core:\{0,1\} //' || true)
open_plugins=$(grep -o 'Filename="[^"]*" Opened="1"' core.xml | sed 's/Filename="\([^"]*\)".*/\1/' | tr '\n' ' ' || true)
log_problems=$(grep -c '^\[ *\(5[0-9]\|[6-9][0-9]\|[1-9][0-9][0-9]\)\]' core.log 2>/dev/null || true)

echo "--- demo summary ---"
printf '%-22s %10s %10s\n' "events" "routed" "refused"
printf '%-22s %10s %10s\n' "video" "$(figure "$recorder" "got ")" "$(figure "$camera" "(video ")"
printf '%-22s %10s %10s\n' "audio" "$(figure "$recorder" " video and ")" "$(figure "$camera" ", audio ")"
printf '%-22s %s\n' "searches sent" "$(figure "$camera" "sent ")"
printf '%-22s %s\n' "searches answered" "$(figure "$recorder" "answered ")"
printf '%-22s %s\n' "answers received" "$(figure "$camera" "got ")"
printf '%-22s %s\n' "parent replies" "$(figure "$recorder" "byte(s), ")"
printf '%-22s %s\n' "crypto round trip" "${crypto:-?}"
printf '%-22s %s\n' "warnings and errors" "${log_problems:-?} in the log"
printf '%-22s %s\n' "exit status" "$status"
printf '%-22s %s\n' "status document" "$work/core.xml (open: ${open_plugins% })"
printf '%-22s %s\n' "log file" "$work/core.log"
printf '%-22s %s\n' "console" "$work/console.log"
exit "$status"

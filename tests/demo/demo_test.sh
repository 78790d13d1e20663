#!/usr/bin/env bash
# Runs scripts/demo-session.sh for three seconds on a built tree and checks
# what a user sees: no warning or error from the start to the end, progress
# lines, searches fanned out and answered, and the summary with the core's
# exit status and where its files are.
# Usage: demo_test.sh SOURCE BUILD
set -euo pipefail

source=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; cat "$work/out.txt"; exit 1; }

bash "$source/scripts/demo-session.sh" "$build" "$work/demo" 3 > "$work/out.txt" ||
  fail "the demo ended with status $?"
out=$(cat "$work/out.txt")
[ ! -s "$work/demo/errors.log" ] || fail "error output: $(cat "$work/demo/errors.log")"
# Levels 50 and above are warnings, errors and critical lines.
! grep '^\[ *\(5[0-9]\|[6-9][0-9]\|[1-9][0-9][0-9]\)\]' "$work/demo/core.log" ||
  fail "warnings or errors in core.log"

progress=$(grep -c '^\[progress ' <<< "$out" || true)
[ "$progress" -ge 2 ] || fail "$progress progress line(s) in three seconds"
grep -q '^\[progress  2s\] routed: video [1-9][0-9]* audio [1-9][0-9]* | refused: video [0-9]' <<< "$out" ||
  fail "no figures in the progress lines"

# name of the summary row, and the pattern its value must match
rows=(
  "video|^ *[1-9][0-9]* *[0-9][0-9]*$"
  "audio|^ *[1-9][0-9]* *[0-9][0-9]*$"
  "searches sent|^[1-9][0-9]*$"
  "searches answered|^[1-9][0-9]*$"
  "answers received|^[1-9][0-9]*$"
  "parent replies|^[0-9][0-9]*$"
  "crypto round trip|^ok$"
  "warnings and errors|^0 in the log$"
  "exit status|^0$"
  "status document|^$work/demo/core.xml \\(open: core .*RecorderPI\\.so.*\\)$"
  "log file|^$work/demo/core.log$"
)
summary=$(sed -n '/^--- demo summary ---$/,$p' <<< "$out")
for row in "${rows[@]}"; do
  name=${row%%|*} pattern=${row#*|}
  value=$(grep "^$name  " <<< "$summary" | sed "s/^$name  *//")
  [[ $value =~ $pattern ]] || fail "summary row '$name' reads '$value'"
done
echo "demo started clean, showed $progress progress line(s) and its summary"

#!/usr/bin/env bash
# Builds the Debian packages of this build with CPack and checks their
# names, architectures and dependencies. When they are for this machine,
# unpacks them into a temporary root and runs the installed core with the
# sample plug-ins and the README's C example, built with CC against the
# unpacked SDK, under the stand-in parent (through EMULATOR when given).
# Usage: package_test.sh BUILD STANDIN_PARENT EMULATOR ARCH CC
set -euo pipefail

build=$1 parent=$2
IFS='|' read -r -a emulator <<< "$3"
arch=$4 cc=$5
umask 022  # the example plug-in is built here: a root core refuses a writable one
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null

# package name, architecture, a file it must hold, a dependency it must name
checks=(
  "dvrcore $arch ./opt/dvr/bin/core libfmt9"
  "dvrcore $arch ./opt/dvr/bin/plugins/LogPI.so zlib1g"
  "dvrcore $arch ./opt/dvr/bin/plugin-inspect libc6"
  "dvrcore-samples $arch ./opt/dvr/bin/plugins/RecorderPI.so dvrcore (="
  "dvrcore-dev all ./opt/dvr/include/dvr/event_c.h -"
  "dvrcore-dev all ./opt/dvr/include/dvr/log.h -"
  "dvrcore-dev all ./opt/dvr/share/pkgconfig/dvr-plugin-sdk.pc -"
)
for check in "${checks[@]}"; do
  read -r name want file dependency <<< "$check"
  deb=$(echo "$work/packages/${name}_"*"_$want.deb")
  [ -f "$deb" ] || fail "no $want package $name: $(ls "$work/packages")"
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$deb is not $name"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$want" ] || fail "$deb is not for $want"
  contents=$(dpkg-deb -c "$deb")
  grep -q " $file\$" <<< "$contents" || fail "$name lacks $file"
  [ "$dependency" = "-" ] || [[ "$(dpkg-deb -f "$deb" Depends)" == *"$dependency"* ]] ||
    fail "$name does not depend on $dependency"
done
# A privileged core refuses plug-ins that group or others could replace:
# everything is root's, and nothing is writable but by its owner.
for deb in "$work/packages/"*.deb; do
  unsafe=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" || $1 ~ /^.....w/ || $1 ~ /^........w/')
  [ -z "$unsafe" ] || fail "$(basename "$deb") installs files others could replace: $unsafe"
done
# The core package brings no sample, so a box can run without them.
! dpkg-deb -c "$work/packages/dvrcore_"*"_$arch.deb" | grep CameraPI ||
  fail "the core package holds a sample plug-in"

root=$work/root
for deb in "$work/packages/"*.deb; do dpkg-deb -x "$deb" "$root"; done

# The plug-in author's guide in the installed README: its C example builds
# against the installed headers alone, and the core runs it.
awk '/^```c$/ && !seen++ {f=1; next} /^```$/ {f=0} f' "$root/opt/dvr/share/doc/dvrcore/README.md" > "$work/alarm_note.c"
[ -s "$work/alarm_note.c" ] || fail "no C example in the installed README"
"$cc" -std=c99 -pedantic-errors -Wall -Wextra -Werror -fPIC -shared -I"$root/opt/dvr/include" \
  "$work/alarm_note.c" -o "$root/opt/dvr/bin/plugins/AlarmNotePI.so"

cd "$work"
wrappers=()
for word in "${emulator[@]}"; do wrappers+=(--wrapper "$word"); done
"${emulator[@]}" "$parent" --stop-after 1 --ready-file core.xml "${wrappers[@]}" \
  -- "$root/opt/dvr/bin/core" > run.txt 2>&1 || { cat run.txt; fail "the installed core failed"; }
# The first memory alarm reaches the example once it is open.
for line in "Loaded plugin 10:CameraPI" "Opening 11:RecorderPI" "recorder got " \
            "Loaded plugin 40:AlarmNotePI" "alarm from 00, " "Unloading 11:RecorderPI" \
            "core exit status 0"; do
  grep -qF "$line" run.txt || { cat run.txt; fail "missing: $line"; }
done
grep -qF "camera streaming started" core.log || fail "the installed LogPI wrote no core.log"
# LogPI has id 8 and closes last: the closing lines reach its file too.
grep -qF "Unloading 11:RecorderPI" core.log || fail "the closing lines did not reach core.log"
"${emulator[@]}" "$root/opt/dvr/bin/plugin-inspect" "$root/opt/dvr/bin/plugins/"*.so >/dev/null ||
  fail "the installed inspector finds problems in the installed plug-ins"
echo "packages built, unpacked and run"

#!/usr/bin/env bash
# Builds the Debian packages of this build with CPack and checks their
# names, architectures and dependencies. When they are for this machine,
# unpacks them into a temporary root and builds the README's C examples and
# the installed C++ template with CC against the unpacked SDK. Runs them
# with the samples through dvr-run (the packaged one natively, the build's
# with --target mipsel for a mipsel build), then a leaking build of the C
# example and a plug-in with an Error line, both of which dvr-run must
# fail.
# Usage: package_test.sh BUILD EMULATOR ARCH CC
set -euo pipefail

build=$1
IFS='|' read -r -a emulator <<< "$2"
arch=$3 cc=$4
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
  "dvrcore-dev all ./opt/dvr/include/dvr/parent_packet.h -"
  "dvrcore-dev all ./opt/dvr/include/dvr/helpers.h -"
  "dvrcore-dev all ./opt/dvr/share/dvrcore/mipsel-toolchain.cmake -"
  "dvrcore-dev all ./opt/dvr/share/dvrcore/plugin-template/CMakeLists.txt -"
)
# The author's run tools are the host's: a cross build has none.
if [ ${#emulator[@]} -eq 0 ]; then
  checks+=("dvrcore-devtools $arch ./opt/dvr/bin/dvr-run dvrcore (="
           "dvrcore-devtools $arch ./opt/dvr/bin/standin_parent libc6")
fi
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
# against the installed headers alone, and so does the installed template.
readme=$root/opt/dvr/share/doc/dvrcore/README.md
example() {  # name: the README's C block that names that plug-in
  awk -v name="$1" '/^```c$/ {f=1; block=""; next}
                    /^```$/ && f {f=0; if (index(block, name)) printf "%s", block; next}
                    f {block = block $0 "\n"}' "$readme"
}
cflags=(-std=c99 -pedantic-errors -Wall -Wextra -Werror -fPIC -shared -I"$root/opt/dvr/include")
for name in AlarmNotePI PingPI; do
  example "$name" > "$work/$name.c"
  [ -s "$work/$name.c" ] || fail "no $name example in the installed README"
  "$cc" "${cflags[@]}" "$work/$name.c" -o "$work/$name.so"
done
cp "$work/AlarmNotePI.c" "$work/alarm_note.c"
# The same plug-in with the release on Close left out: it ends holding the
# last alarm's payload.
sed 's/releaseKept(); return 0;/return 0;/' "$work/alarm_note.c" > "$work/leaky.c"
! cmp -s "$work/alarm_note.c" "$work/leaky.c" || fail "the example no longer releases on Close"
"$cc" "${cflags[@]}" "$work/leaky.c" -o "$work/LeakyPI.so"

template_args=(-DDvrPluginSdk_DIR="$root/opt/dvr/share/cmake/DvrPluginSdk")
sysroot=""
if [ ${#emulator[@]} -gt 0 ]; then
  sysroot=$(sed -n 's/^DVR_MIPSEL_SYSROOT:[A-Z]*=//p' "$build/CMakeCache.txt")
  template_args+=(-DCMAKE_TOOLCHAIN_FILE="$root/opt/dvr/share/dvrcore/mipsel-toolchain.cmake"
                  -DDVR_MIPSEL_SYSROOT="$sysroot")
fi
cmake -S "$root/opt/dvr/share/dvrcore/plugin-template" -B "$work/template" "${template_args[@]}" \
  >/dev/null || fail "the installed template does not configure"
cmake --build "$work/template" >/dev/null || fail "the installed template does not build"

# The packages' own dvr-run natively; for mipsel packages, the build's
# dvr-run (the host has no mipsel dvrcore-devtools) runs the unpacked core.
if [ ${#emulator[@]} -eq 0 ]; then
  dvr_run=("$root/opt/dvr/bin/dvr-run")
else
  dvr_run=("$build/bin/dvr-run" --target mipsel --from "$root/opt/dvr" --sysroot "$sysroot")
fi
cd "$work"
"${dvr_run[@]}" --seconds 1 --samples --dir "$work/run" \
  "$work/AlarmNotePI.so" "$work/PingPI.so" "$work/template/TemplatePI.so" > run.txt 2>&1 ||
  { cat run.txt; fail "dvr-run failed on the README's examples and the template"; }
# The first memory alarm reaches the example once it is open.
for line in "Loaded plugin 10:CameraPI" "Opening 11:RecorderPI" "recorder got " \
            "Loaded plugin 40:AlarmNotePI" "alarm from 00, " "template plug-in open" \
            "reply to request 7, type 1: ping" "Unloading 11:RecorderPI" "core exit status 0" \
            "plug-ins holding event references at exit: none" "warning and error lines: none" \
            "dvr-run: ok"; do
  grep -qF "$line" run.txt || { cat run.txt; fail "missing: $line"; }
done
grep -qF "camera streaming started" "$work/run/core.log" || fail "the installed LogPI wrote no core.log"
# LogPI has id 8 and closes last: the closing lines reach its file too.
grep -qF "Unloading 11:RecorderPI" "$work/run/core.log" || fail "the closing lines did not reach core.log"

code=0
"${dvr_run[@]}" --seconds 0 --dir "$work/leak" "$work/LeakyPI.so" > leak.txt 2>&1 || code=$?
[ "$code" -eq 1 ] || { cat leak.txt; fail "dvr-run exited $code on a leaking plug-in"; }
for line in "plug-ins holding event references at exit:" "  40:leakypi: 1 event reference(s)" \
            "dvr-run: FAILED"; do
  grep -qxF -- "$line" leak.txt || { cat leak.txt; fail "missing in the leak's summary: $line"; }
done
# An Error line fails the run too; a Warning is listed and passes.
cat > "$work/complain.c" <<'C'
#include <string.h>
#include <dvr/log.h>
#include <dvr/plugin_exports.h>
static EventSink sink;
static void say(uint32_t level, const char* text) {
  dvr_post_log(sink, 0x43u << 16, level, text, (uint32_t)strlen(text));
}
DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) { sink = in->eventSink; info->pluginId = 0x43u << 16; return 0; }
DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out) { (void)in; (void)out; return 0; }
DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out) {
  (void)in; (void)out;
  say(DVR_LOG_WARNING, "complain: a warning");
  say(COMPLAIN_LEVEL, "complain: the second line");
  return 0;
}
DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out) { (void)in; (void)out; return 0; }
C
for level in WARNING ERROR; do
  "$cc" "${cflags[@]}" -DCOMPLAIN_LEVEL=DVR_LOG_$level "$work/complain.c" -o "$work/ComplainPI.so"
  code=0
  "${dvr_run[@]}" --seconds 0 --dir "$work/complain" "$work/ComplainPI.so" > complain.txt 2>&1 ||
    code=$?
  want=0 verdict="dvr-run: ok" second=50
  [ "$level" = ERROR ] && want=1 verdict="dvr-run: FAILED" second=75
  [ "$code" -eq "$want" ] || { cat complain.txt; fail "dvr-run exited $code with a line at $level"; }
  for line in "  [ 50] 00430000 complain: a warning" "  [ $second] 00430000 complain: the second line" \
              "plug-ins holding event references at exit: none" "$verdict"; do
    grep -qxF -- "$line" complain.txt || { cat complain.txt; fail "missing with $level: $line"; }
  done
done

"${emulator[@]}" "$root/opt/dvr/bin/plugin-inspect" "$root/opt/dvr/bin/plugins/"*.so \
  "$work/AlarmNotePI.so" "$work/PingPI.so" "$work/template/TemplatePI.so" >/dev/null ||
  fail "the installed inspector finds problems in the installed plug-ins or the examples"
echo "packages built, unpacked and run"

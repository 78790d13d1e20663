#!/usr/bin/env bash
# Runs every case of cases/ against the installed core.
#
# Installs the runtime and the SDK into a temporary prefix, builds
# plugins/ out of tree against that SDK (with the cross toolchain in a cross
# build), then, per case, runs a fresh copy of the installed core with the
# case's plug-ins under the stand-in parent and checks the output.
#
# A case is a bash fragment setting:
#   promise   the promise it backs, one line
#   plugins   the contract plug-ins to install into plugins/ (file stems)
#   parent    the stand-in parent's options; the times count from the
#             core's first status save (--ready-file core.xml) unless they
#             name a ready file of their own: a plug-in whose work must be
#             done before the stop writes a file in its working folder and
#             the case names it, so that no case races the clock
#   status    the exit status expected of the core (default 0)
#   expect    fixed strings the run's output must hold, in this order
#   absent    fixed strings it must not hold
#   prepare   optional function, run in the site folder once the plug-ins
#             are in place, before the core starts
#   user      when run as root: the parent takes this user once the core is
#             started (standin_parent --user), and the site belongs to it,
#             so the root core drops to it and narrows its capabilities
# Usage: run_contracts.sh BUILD CONTRACT_DIR STANDIN_PARENT EMULATOR [TOOLCHAIN SYSROOT] [CASE...]
set -euo pipefail

build=$(realpath "$1") contract=$(realpath "$2") parent_bin=$(realpath "$3")
IFS='|' read -r -a emulator <<< "$4"
shift 4
toolchain="" sysroot=""
if [ $# -ge 2 ] && [[ $1 == *.cmake ]]; then toolchain=$1 sysroot=$2; shift 2; fi
only=("$@")

umask 022  # a root core refuses plug-in files and folders others could write
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 711 "$work"  # a case's user reaches its own site
prefix=$work/prefix
for component in runtime sdk; do
  cmake --install "$build" --component "$component" --prefix "$prefix" >/dev/null
done

args=(-G Ninja -DDvrPluginSdk_DIR="$prefix/share/cmake/DvrPluginSdk")
if [ -n "$toolchain" ]; then
  args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DDVR_MIPSEL_SYSROOT="$sysroot")
fi
cmake -S "$contract/plugins" -B "$work/plugins" "${args[@]}" >/dev/null
cmake --build "$work/plugins" >/dev/null

wrappers=()
for word in "${emulator[@]}"; do wrappers+=(--wrapper "$word"); done

failures=0
run_case() {  # case file
  local promise="" status=0 plugins=() parent=() expect=() absent=() user=""
  unset -f prepare
  # shellcheck disable=SC1090
  source "$1"
  local name site out code=0
  name=$(basename "$1" .case)
  site=$work/run-$name
  cp -a "$prefix/bin" "$site"
  for plugin in "${plugins[@]}"; do cp "$work/plugins/$plugin.so" "$site/plugins/"; done
  out=$site/run.txt
  if declare -F prepare >/dev/null; then (cd "$site" && prepare); fi
  if [ -n "$user" ] && [ "$(id -u)" -eq 0 ]; then
    chown -R "$user" "$site"
    parent=(--user "$user" "${parent[@]}")
  fi
  [[ " ${parent[*]} " == *" --ready-file "* ]] || parent=(--ready-file core.xml "${parent[@]}")
  (cd "$site" && "${emulator[@]}" "$parent_bin" "${parent[@]}" \
     "${wrappers[@]}" -- "$site/core" > "$out" 2>&1) || code=$?
  local problems=()
  [ "$code" -eq "$status" ] || problems+=("exit status $code, expected $status")
  local from=1 line at
  for line in "${expect[@]}"; do
    at=$(tail -n +"$from" "$out" | grep -nF -m1 -- "$line" | cut -d: -f1 || true)
    if [ -z "$at" ]; then problems+=("missing, or out of order: $line"); else from=$((from + at)); fi
  done
  for line in "${absent[@]}"; do
    if grep -qF -- "$line" "$out"; then problems+=("present: $line"); fi
  done
  if [ ${#problems[@]} -eq 0 ]; then
    echo "kept:   $name ($promise)"
  else
    echo "BROKEN: $name ($promise)"
    printf '    %s\n' "${problems[@]}"
    sed 's/^/    | /' "$out"
    failures=$((failures + 1))
  fi
}

shopt -s nullglob
for case_file in "$contract"/cases/*.case; do
  name=$(basename "$case_file" .case)
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then continue; fi
  run_case "$case_file"
done
[ "$failures" -eq 0 ]

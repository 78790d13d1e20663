#!/usr/bin/env bash
# Installs the product into a temporary prefix, builds the plug-in template
# out of tree against it (with the cross toolchain in a cross build), checks
# the result with the installed inspector and runs it in the installed core.
# Usage: template_build_test.sh BUILD SOURCE STANDIN_PARENT EMULATOR [TOOLCHAIN SYSROOT]
set -euo pipefail

build=$1 source=$2 parent=$3
IFS='|' read -r -a emulator <<< "$4"
toolchain=${5:-} sysroot=${6:-}
umask 022  # a root core refuses plug-in files and folders others could write
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

for component in runtime sdk; do
  cmake --install "$build" --component "$component" --prefix "$prefix" >/dev/null
done
for path in bin/core bin/plugin-inspect bin/plugins/LogPI.so bin/protected-plugins \
            include/dvr/event_c.h share/cmake/DvrPluginSdk/DvrPluginSdkConfig.cmake \
            share/pkgconfig/dvr-plugin-sdk.pc share/doc/dvrcore/README.md; do
  [ -e "$prefix/$path" ] || { echo "not installed: $path" >&2; exit 1; }
done
if command -v pkg-config >/dev/null; then
  cflags=$(PKG_CONFIG_PATH=$prefix/share/pkgconfig pkg-config --cflags dvr-plugin-sdk)
  [[ $cflags == *"-I$prefix/share/pkgconfig/../../include"* ]] ||
    { echo "pkg-config gives: $cflags" >&2; exit 1; }
fi

# A _DIR hint, because a cross toolchain looks for packages in its sysroot only.
args=(-G Ninja -DDvrPluginSdk_DIR="$prefix/share/cmake/DvrPluginSdk")
if [ -n "$toolchain" ]; then
  args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DDVR_MIPSEL_SYSROOT="$sysroot")
fi
cmake -S "$source/examples/plugin-template" -B "$work/template" "${args[@]}" >/dev/null
cmake --build "$work/template" >/dev/null

"${emulator[@]}" "$prefix/bin/plugin-inspect" "$work/template/TemplatePI.so"

cp "$work/template/TemplatePI.so" "$prefix/bin/plugins/"
wrappers=()
for word in "${emulator[@]}"; do wrappers+=(--wrapper "$word"); done
cd "$work"
"${emulator[@]}" "$parent" --stop-after 1 --ready-file core.xml "${wrappers[@]}" \
  -- "$prefix/bin/core" > run.txt 2>&1 || { cat run.txt; exit 1; }
for line in "Loaded plugin 42:TemplatePI" "template plug-in open" "template plug-in closed"; do
  grep -qF "$line" run.txt || { echo "missing: $line" >&2; cat run.txt; exit 1; }
done
echo "template built, inspected and run"

#!/usr/bin/env bash
# Fills a sysroot for the mipsel cross build with the -dev packages the core
# and its tests link against. Multiarch installs fail on version skew, so the
# packages are downloaded and unpacked instead. Usage: mipsel-sysroot.sh DIR
set -euo pipefail

sysroot=${1:?usage: mipsel-sysroot.sh DIR}
# ZeroMQ is the yardstick of the load bench; its library pulls in the rest of
# the list at link and run time (the C and C++ runtimes come with the cross
# compiler).
packages=(zlib1g zlib1g-dev libfmt9 libfmt-dev libssl3 libssl-dev
          libzmq5 libzmq3-dev libbsd0 libmd0 libsodium23 libpgm-5.3-0 libnorm1
          libgssapi-krb5-2 libkrb5-3 libk5crypto3 libkrb5support0 libcom-err2 libkeyutils1)
stamp="$sysroot/.packages"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
  $SUDO dpkg --add-architecture mipsel
  $SUDO apt-get update -qq
fi

mkdir -p "$sysroot"
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
(cd "$debs" && apt-get download -qq -o APT::Sandbox::User=root "${packages[@]/%/:mipsel}" ||
   { $SUDO apt-get update -qq && apt-get download -qq -o APT::Sandbox::User=root "${packages[@]/%/:mipsel}"; })
for deb in "$debs"/*.deb; do
  dpkg -x "$deb" "$sysroot"
done

# Boost headers do not depend on the architecture: share the host's.
mkdir -p "$sysroot/usr/include"
ln -sfn /usr/include/boost "$sysroot/usr/include/boost"

# Some -dev symlinks point at absolute paths; make them point inside.
find "$sysroot" -type l | while read -r link; do
  target=$(readlink "$link")
  case "$target" in
    /usr/include/boost | "$sysroot"/*) ;;
    /*) ln -sfn "$sysroot$target" "$link" ;;
  esac
done

echo "${packages[*]}" > "$stamp"

#!/bin/bash
# Installs what the build, the tests and the tools need on Debian 12, skipping
# what is already there. Runs as root (or through sudo when it is available).
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ g++-multilib
  googletest libbenchmark-dev libbenchmark-dev:i386
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  wine wine32:i386
  libsndfile1-dev libsndfile1-dev:i386 libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  # The LV2 bundles' tests: the LV2 headers and validator, Debian's LV2 hosts,
  # a JACK server and its headers; the i386 libraries of the i386 hosts,
  # which cmake/lv2-hosts-i386.sh unpacks into the build tree.
  lv2-dev sordi lilv-utils jalv jackd2 libjack-jackd2-dev
  liblilv-0-0:i386 libjack-jackd2-dev:i386 libstdc++6:i386
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

updated=no
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  as_root apt-get update -qq
  updated=yes
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
[ "$updated" = yes ] && echo "setup: done" >&2
exit 0

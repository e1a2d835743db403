#!/bin/bash
# Installs what a script needs on Debian 12, skipping what is already there.
# Runs as root (or through sudo when it is available).
#   bash cmake/setup.sh          what test-all.sh and release.sh need: every
#                                target, every test, the benchmarks, the
#                                fuzzers and the release's packing
#   bash cmake/setup.sh render   what render-demo.sh needs: the native build
#                                of zqhost and the deliverables, nothing more
set -euo pipefail

# The package lists, one per script, in this one place.
render_packages=(
  cmake ninja-build pkg-config g++
  libsndfile1-dev libcli11-dev nlohmann-json3-dev
)
test_all_packages=(
  "${render_packages[@]}"
  g++-multilib
  googletest libbenchmark-dev libbenchmark-dev:i386
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  wine wine32:i386
  libsndfile1-dev:i386
  clang libclang-rt-14-dev
  # zqhost plot: FFTW to build it, gnuplot to draw; its tests read pictures back
  libfftw3-dev libfftw3-dev:i386 gnuplot-nox librsvg2-bin libpng-dev libpng-dev:i386
  # The LV2 bundles' tests: the LV2 headers and validator, Debian's LV2 hosts,
  # a JACK server and its headers; the i386 libraries of the i386 hosts,
  # which cmake/lv2-hosts-i386.sh unpacks into the build tree; another
  # collection of plug-ins, so that the tests run beside others as on a
  # user's machine and must judge only ours.
  lv2-dev sordi lilv-utils jalv jackd2 libjack-jackd2-dev mda-lv2
  liblilv-0-0:i386 libjack-jackd2-dev:i386 libstdc++6:i386
  # lilv itself, for the tests' host that reads the bundles' presets, units
  # and groups back and plays a preset
  liblilv-dev liblilv-dev:i386
  # The release (cmake/release.sh) and its tests: archives, the Debian
  # package, its checker and zqhost's manual page.
  zip unzip file dpkg-dev lintian help2man
  # The documents' commands (their test runs them) and the material they play.
  python3 espeak-ng sox
)

# A render takes no recommended packages: its list names all it needs.
case "${1:-all}" in
  render) packages=("${render_packages[@]}"); install_options=(--no-install-recommends) ;;
  all) packages=("${test_all_packages[@]}"); install_options=() ;;
  *) echo "usage: bash cmake/setup.sh [render]" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The i386 packages need the architecture; a render does not.
needs_i386=no
for package in "${packages[@]}"; do
  [[ "$package" == *:i386 ]] && needs_i386=yes
done
if [ "$needs_i386" = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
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
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${install_options[@]}" "${missing[@]}" >/dev/null
  echo "setup: done" >&2
fi
exit 0

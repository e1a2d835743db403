#!/bin/bash
# Builds the three shipping targets (x86-64 Linux, i386 Linux, i686 Windows)
# and runs each one's whole ctest suite, the Windows tests under wine; the
# first step of the test command and of the release.
# Exit status: 0 when everything passed, 1 when a test failed (every suite
# still runs), 2 when a build failed (nothing is tested then).
set -uo pipefail
cd "$(dirname "$0")/.."

bash cmake/setup.sh || exit 2
jobs=$(nproc)
export ZQ_WINEPREFIX="$PWD/build/wineprefix"
# A fresh prefix is made once, before the tests run in parallel.
cmake/wine-run.sh cmd /c exit >/dev/null 2>&1 || true

for preset in native i386 win32; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" || exit 2
done
status=0
for preset in native i386 win32; do
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status

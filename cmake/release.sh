#!/bin/bash
# The release: builds the three shipping targets, runs their tests, packs
# what they ship (cmake/pack-release.sh) into one folder and uses each
# archive and package as a musician gets it (tests/release/use_release.sh).
# Usage: bash cmake/release.sh [OUTPUT_FOLDER]   (out/release)
# An OUTPUT_FOLDER that holds an earlier release (every file in it listed in
# its SHA256SUMS) is replaced; any other must be empty or new.
# Runs on Debian 12 as root (or with sudo), from a clone with nothing
# changed in it: the files are those of its last commit, dated by it
# (SOURCE_DATE_EPOCH), and equal byte for byte wherever and whenever the
# same commit is released.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release: the clone has changes that are not committed; a release is made of a commit" >&2
  git status --short --untracked-files=no >&2
  exit 1
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

bash cmake/build-and-test.sh || { echo "release: a build or a test failed; nothing is packed" >&2; exit 1; }
export ZQ_WINEPREFIX="$PWD/build/wineprefix"

version=$(cat build/native/version.txt)
out=${1:-out/release}
echo "== release: pack into $out"
bash cmake/pack-release.sh --replace "$out"
echo "== release: use what was packed"
bash tests/release/use_release.sh "$out"
echo "release: $version in $out"

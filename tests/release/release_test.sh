#!/bin/bash
# The release from the built trees, as cmake/test-all.sh checks it: packed
# twice, at two times, into folders of two names, by two umasks and from two
# working folders, the two must be equal byte for byte (the reproducible_build
# tests show that two builds in two folders are); then the first is used as
# a musician gets it (use_release.sh).
# Usage: release_test.sh [BUILD_ROOT]   (BUILD_ROOT: build/)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_root=${1:-$source_dir/build}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first=$work/first
second=$work/a-second-folder-of-another-name/release
(cd "$work" && umask 022 && bash "$source_dir/cmake/pack-release.sh" "$first" "$build_root" >/dev/null)
# Seconds later, so that a time stamp taken from the clock would differ.
sleep 2
mkdir -p "$work/elsewhere"
(cd "$work/elsewhere" && umask 077 && TMPDIR="$work/elsewhere" \
  bash "$source_dir/cmake/pack-release.sh" "$second" "$build_root" >/dev/null)

status=0
if [ "$(cd "$first" && ls)" != "$(cd "$second" && ls)" ]; then
  echo "release_test: the two packings wrote different files:" >&2
  diff <(cd "$first" && ls) <(cd "$second" && ls) >&2 || true
  status=1
fi
for file in "$first"/*; do
  if ! cmp -s "$file" "$second/$(basename "$file")"; then
    echo "release_test: $(basename "$file") differs between two packings" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "release_test: two packings equal: $(cd "$first" && ls | xargs)"

bash "$source_dir/tests/release/use_release.sh" "$first" "$build_root" || status=1
exit $status

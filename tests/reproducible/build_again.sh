#!/bin/bash
# Builds what a release ships once more, from a copy of the sources in a
# folder of another name and length, minutes after the build tree was built,
# and compares every shipped file with the build tree's, byte for byte.
#   build_again.sh SOURCE_DIR PRESET BUILD_DIR WORK_DIR
# BUILD_DIR is the preset's build tree (its shipped.txt and
# shipped-targets.txt list what to compare and build); WORK_DIR is emptied
# and holds the copy.
set -euo pipefail
source_dir=$1 preset=$2 build_dir=$3 work=$4

copy="$work/another-clone-of-the-sources"
rm -rf "$work"
mkdir -p "$copy"
# The sources as they stand: the files git tracks and those it does not
# ignore, as a clone with the same changes would have them.
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf -) | tar -xf - -C "$copy"

echo "build_again: configuring and building $preset in $copy"
(cd "$copy" && cmake --preset "$preset" >"$work/configure.log" 2>&1) || { cat "$work/configure.log"; exit 1; }
copy_build="$copy/build/$preset"
mapfile -t targets <"$build_dir/shipped-targets.txt"
cmake --build "$copy_build" --target "${targets[@]}" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; exit 1; }

# Every shipped path, relative to its build tree; a folder stands for every
# file under it, and both trees must hold the same files.
relative_files() {
  local tree=$1
  while IFS=$'\t' read -r kind path; do
    [ -n "$path" ] || continue
    rel=${path#"$tree"/}
    if [[ "$path" == */ ]]; then
      (cd "$tree" && find "$rel" -type f | sort)
    else
      echo "$rel"
    fi
  done <"$tree/shipped.txt"
}
relative_files "$build_dir" >"$work/first.txt"
relative_files "$copy_build" >"$work/second.txt"
if ! diff -u "$work/first.txt" "$work/second.txt"; then
  echo "build_again: the two builds ship different files" >&2
  exit 1
fi

status=0
count=0
while IFS= read -r rel; do
  count=$((count + 1))
  if ! cmp -s "$build_dir/$rel" "$copy_build/$rel"; then
    echo "build_again: $rel differs between $build_dir and $copy_build" >&2
    status=1
  fi
done <"$work/first.txt"
[ "$count" -gt 0 ] || { echo "build_again: nothing shipped to compare" >&2; exit 1; }
if [ $status -eq 0 ]; then
  echo "build_again: $count shipped files identical in both builds"
  rm -rf "$work"
fi
exit $status

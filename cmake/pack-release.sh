#!/bin/bash
# Packs a release from the built trees of the shipping presets (native, i386,
# win32), from what each tree's shipped.txt lists, into OUTPUT_FOLDER:
#   zq-modules-VERSION-windows-i686.zip       the host application's modules
#                                             and a text for musicians
#   zq-modules-VERSION-lv2-ARCH-linux.tar.gz  the LV2 bundles, for ~/.lv2
#   zq-modules_VERSION_DEBARCH.deb            the bundles, zqhost and the
#                                             modules it plays, for Debian
#   SHA256SUMS                                over every other file
# Usage: pack-release.sh [--replace] OUTPUT_FOLDER [BUILD_ROOT]   (BUILD_ROOT: build/)
# OUTPUT_FOLDER must be empty or new; with --replace it may also hold an
# earlier release (every file in it listed in its SHA256SUMS), which goes.
# Builds nothing: cmake/release.sh builds
# and tests first. Every file is the same for the same sources, whoever
# packs them, wherever and whenever: times are SOURCE_DATE_EPOCH (the last
# commit's unless set), owners root, modes and member order fixed, and what
# ships is stripped of its debug information.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
replace=no
if [ "${1:-}" = --replace ]; then
  replace=yes
  shift
fi
out=${1:?usage: pack-release.sh [--replace] OUTPUT_FOLDER [BUILD_ROOT]}
build_root=${2:-$source_dir/build}

fail() { echo "pack-release: $*" >&2; exit 1; }

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) ||
    fail "SOURCE_DATE_EPOCH is not set and $source_dir is no git checkout"
fi
[[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH is no number of seconds: $SOURCE_DATE_EPOCH"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
# The package's maintainer is the project, whoever packs it.
maintainer=${ZQ_MAINTAINER:-ZQ modules developers <zq-modules@example.org>}

# The trees and the version they were built at, which must be one.
version=""
for preset in native i386 win32; do
  tree=$build_root/$preset
  [ -f "$tree/shipped.txt" ] && [ -f "$tree/version.txt" ] || fail "$tree is not configured (cmake --preset $preset)"
  tree_version=$(cat "$tree/version.txt")
  [ -z "$version" ] || [ "$version" = "$tree_version" ] || fail "$tree is version $tree_version, not $version"
  version=$tree_version
  while IFS=$'\t' read -r kind path; do
    [ -e "$path" ] || fail "$path is listed in $tree/shipped.txt but not built (cmake --build --preset $preset)"
  done <"$tree/shipped.txt"
done

if [ $replace = yes ] && [ -f "$out/SHA256SUMS" ] &&
   [ "$(cd "$out" && ls -A | grep -vx SHA256SUMS | sort)" = "$(awk '{print $2}' "$out/SHA256SUMS" | sort)" ]; then
  rm -rf "$out"
fi
mkdir -p "$out"
[ -z "$(ls -A "$out")" ] || fail "$out is not empty$([ $replace = yes ] && echo ", and holds no earlier release")"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shipped TREE KIND: the paths of that kind in the tree's list (all built:
# checked above).
shipped() {
  local k path
  while IFS=$'\t' read -r k path; do
    [ "$k" != "$2" ] || echo "$path"
  done <"$1/shipped.txt"
}

# A shipped binary without its debug information (strip of the binary's
# kind: mingw's for a Windows DLL); anything else copied as it is.
strip_into() {
  local from=$1 to=$2
  case "$(file -b "$from")" in
    PE32*) i686-w64-mingw32-strip --strip-all -o "$to" "$from" ;;
    # As Debian's own packages are stripped (dh_strip): its notes and the
    # compiler's name go too.
    ELF*executable*) strip --strip-all --remove-section=.comment --remove-section=.note -o "$to" "$from" ;;
    ELF*) strip --strip-unneeded --remove-section=.comment --remove-section=.note -o "$to" "$from" ;;
    *) cp "$from" "$to" ;;
  esac
}

# Modes, owners and times that say nothing of who packed, when or how:
# folders and programs 0755, everything else 0644, every time the release's.
settle() {
  local root=$1
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  for program in "${@:2}"; do chmod 0755 "$program"; done
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

tar_gz() {  # tar_gz FOLDER ARCHIVE: FOLDER's entries at the archive's top
  (cd "$1" && tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -cf - -- *) | gzip -9n >"$2"
}

# --- The host application's zip: its modules and a text, in one folder.
zip_name=zq-modules-$version-windows-i686
stage=$work/zip/$zip_name
mkdir -p "$stage"
count=0
while IFS= read -r module; do
  strip_into "$module" "$stage/$(basename "$module")"
  count=$((count + 1))
done < <(shipped "$build_root/win32" module)
[ "$count" -gt 0 ] || fail "$build_root/win32 ships no module"
# Windows' own editor wants CRLF line ends.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$source_dir/packaging/windows/README.txt" >"$stage/README.txt"
settle "$work/zip"
(cd "$work/zip" && find "$zip_name" | sort | zip -X -q -9 "$out/$zip_name.zip" -@)

# --- Per Linux tree: the LV2 archive and the Debian package.
for preset in native i386; do
  tree=$build_root/$preset
  multiarch=$(cat "$tree/multiarch.txt" 2>/dev/null) || fail "$tree names no multiarch folder (multiarch.txt)"
  # Besides Debian's lib/<multiarch>, the names other distributions' loaders
  # give $LIB where they mean this word size alone: lib64 (Fedora, openSUSE)
  # and lib (Arch Linux) for x86-64, lib32 (Arch's 32-bit libraries) for
  # i386. lib is x86-64's, so that the two archives never write one file.
  case "$multiarch" in
    x86_64-linux-gnu) arch=x86_64 deb_arch=amd64 also_lib=(lib64 lib) ;;
    i386-linux-gnu) arch=i386 deb_arch=i386 also_lib=(lib32) ;;
    *) fail "$tree: no release for $multiarch" ;;
  esac
  lv2=$(shipped "$tree" lv2)
  [ -n "$lv2" ] || fail "$tree ships no LV2 bundles"

  # The LV2 archive. Both word sizes' archives unpack into one ~/.lv2, so a
  # bundle holds what both share at its top (the Turtle, the same bytes in
  # both) and its binaries in lib/<multiarch>/; the manifest names the bridge
  # through the loader's $LIB, which is that folder on Debian and the
  # distributions built on it, so that each host loads its own word size.
  stage=$work/lv2-$arch
  mkdir -p "$stage"
  for bundle in "$lv2"*.lv2; do
    [ -d "$bundle" ] || continue
    to=$stage/$(basename "$bundle")
    mkdir -p "$to/lib/$multiarch"
    for file in "$bundle"/*; do
      name=$(basename "$file")
      case "$name" in
        manifest.ttl)
          # One line per plug-in of the bundle (a variant is one more), each
          # naming the bridge.
          binaries=$(grep -c 'lv2:binary' "$file" || true)
          [ "$binaries" -ge 1 ] && [ "$(grep -c '^	lv2:binary <zq_bridge\.so> ;$' "$file")" = "$binaries" ] ||
            fail "$file: an lv2:binary line that is not <zq_bridge.so>, or none"
          sed 's|^\tlv2:binary <zq_bridge\.so> ;$|\tlv2:binary <$LIB/zq_bridge.so> ;|' "$file" >"$to/$name" ;;
        *.ttl) cp "$file" "$to/$name" ;;
        *) strip_into "$file" "$to/lib/$multiarch/$name" ;;
      esac
    done
    # The same files again, as hard links (the archive stores each once).
    for folder in "${also_lib[@]}"; do
      mkdir -p "$to/$folder"
      for file in "$to/lib/$multiarch"/*; do
        ln "$file" "$to/$folder/$(basename "$file")"
      done
    done
  done
  [ -n "$(ls -A "$stage")" ] || fail "$lv2 holds no bundle"
  settle "$stage"
  tar_gz "$stage" "$out/zq-modules-$version-lv2-$arch-linux.tar.gz"

  # The Debian package: the bundles where Debian's hosts of this
  # architecture look, zqhost on the PATH, and the modules zqhost plays with
  # their data files in the package's own library folder.
  root=$work/deb-$arch/root
  libdir=$root/usr/lib/$multiarch
  doc=$root/usr/share/doc/zq-modules
  mkdir -p "$root/usr/bin" "$libdir/lv2" "$libdir/zq-modules" "$doc" "$root/usr/share/man/man1" "$root/DEBIAN"
  for bundle in "$lv2"*.lv2; do
    [ -d "$bundle" ] || continue
    mkdir -p "$libdir/lv2/$(basename "$bundle")"
    for file in "$bundle"/*; do
      strip_into "$file" "$libdir/lv2/$(basename "$bundle")/$(basename "$file")"
    done
  done
  while IFS= read -r file; do
    strip_into "$file" "$libdir/zq-modules/$(basename "$file")"
  done < <(shipped "$tree" module; shipped "$tree" data)
  zqhost=$(shipped "$tree" tool)
  [ -n "$zqhost" ] || fail "$tree ships no zqhost"
  strip_into "$zqhost" "$root/usr/bin/zqhost"
  cp "$source_dir/packaging/debian/copyright" "$doc/copyright"
  printf '%s\n' \
    "zq-modules ($version) unstable; urgency=medium" "" \
    "  * Release $version." "" \
    " -- $maintainer  $(date -R -d "@$SOURCE_DATE_EPOCH")" | gzip -9n >"$doc/changelog.gz"
  help2man --no-info --section=1 --name="hear, see and check ZQ modules without the host application" \
    --version-string="$version" "$root/usr/bin/zqhost" | gzip -9n >"$root/usr/share/man/man1/zqhost.1.gz"

  # What the binaries need, as dpkg-shlibdeps finds it (it wants a
  # debian/control to read, and nothing of it matters here).
  mkdir -p "$work/shlibdeps-$arch/debian"
  printf 'Source: zq-modules\n\nPackage: zq-modules\nArchitecture: any\n' >"$work/shlibdeps-$arch/debian/control"
  mapfile -t elves < <(find "$root/usr" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' sh {} \; -print | sort)
  depends=$(cd "$work/shlibdeps-$arch" && dpkg-shlibdeps -O "${elves[@]}" 2>"$work/shlibdeps-$arch/log") ||
    { cat "$work/shlibdeps-$arch/log" >&2; fail "dpkg-shlibdeps failed"; }
  depends=${depends#shlibs:Depends=}
  (cd "$root" && find usr -type f | sort | xargs md5sum) >"$root/DEBIAN/md5sums"
  # KiB as dpkg-gencontrol counts them: each file rounded up, one a folder,
  # from the sizes of the files rather than the blocks of this disk.
  installed_size=$(cd "$root" && find usr \( -type f -printf '%s\n' \) -o \( -type d -printf '1024\n' \) |
    awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')
  control=$(<"$source_dir/packaging/debian/control.in")
  control=${control//@VERSION@/$version}
  control=${control//@ARCH@/$deb_arch}
  control=${control//@MAINTAINER@/$maintainer}
  control=${control//@INSTALLED_SIZE@/$installed_size}
  control=${control//@DEPENDS@/$depends}
  printf '%s\n' "$control" >"$root/DEBIAN/control"
  settle "$root" "$root/usr/bin/zqhost"
  dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$out/zq-modules_${version}_$deb_arch.deb" >/dev/null
done

(cd "$out" && sha256sum -- $(ls | sort) >"$work/SHA256SUMS" && mv "$work/SHA256SUMS" SHA256SUMS)
echo "pack-release: version $version in $out:"
ls -l "$out" | tail -n +2

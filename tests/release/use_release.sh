#!/bin/bash
# Uses a packed release as a musician gets it: each archive and package
# unpacked into an empty folder, and from there
#   - SHA256SUMS holds every other file, and each matches;
#   - the zip holds the win32 build's modules and the text, in one folder,
#     and its modules pass the win32 build's module and binary checks under
#     wine (ZQ_SHIPPED_MODULES: tests/support/manifest.h);
#   - both LV2 archives unpack into one ~/.lv2, a file they share being the
#     same in both; the 64-bit and the i386 lilv programs each find every
#     plug-in there (lv2ls, lv2info) and play it (lv2apply) as the build
#     tree's bundle plays, with not one message from lilv, and jalv of each
#     word size plays each in real time;
#   - each Debian package, unpacked with dpkg-deb -x: lintian finds nothing,
#     its LV2 folder serves its architecture's hosts the same way, and its
#     zqhost shows a module's meanings, takes units and renders the demo as
#     the build tree's zqhost does.
# Usage: use_release.sh RELEASE_FOLDER [BUILD_ROOT]   (BUILD_ROOT: build/)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
release=$(cd "${1:?usage: use_release.sh RELEASE_FOLDER [BUILD_ROOT]}" && pwd)
build_root=$(cd "${2:-$source_dir/build}" && pwd)
version=$(cat "$build_root/native/version.txt")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "use_release: $*" >&2; status=1; }
step() { echo "use_release: $*"; }

# --- The checksums: every other file, each as written.
step "SHA256SUMS"
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "a file does not match SHA256SUMS"
listed=$(awk '{print $2}' "$release/SHA256SUMS" | sort)
present=$(cd "$release" && ls | grep -vx SHA256SUMS | sort)
[ "$listed" = "$present" ] || fail "SHA256SUMS lists $(echo $listed), the folder holds $(echo $present)"

# shipped TREE KIND: the file names of that kind in a build tree's list.
shipped() {
  local k path
  while IFS=$'\t' read -r k path; do
    [ "$k" = "$2" ] && basename "$path"
  done <"$1/shipped.txt"
}

# --- The host application's zip.
zip=$release/zq-modules-$version-windows-i686.zip
step "$(basename "$zip")"
mkdir -p "$work/zip"
unzip -q "$zip" -d "$work/zip"
folder=$work/zip/zq-modules-$version-windows-i686
expected=$( (shipped "$build_root/win32" module; echo README.txt) | sort)
got=$(cd "$work/zip" && find . -type f | sed 's|^\./||' | sort)
[ "$got" = "$(sed "s|^|zq-modules-$version-windows-i686/|" <<<"$expected")" ] ||
  fail "the zip holds $(echo $got), not the win32 build's modules and README.txt in one folder"
if [ -d "$folder" ]; then
  # The checks the win32 build runs on its own modules: their binary images
  # and exports (abi_test) and each module's tests, here on the zip's.
  tests="abi_test"
  while IFS=$'\t' read -r name _; do
    tests="$tests|${name}_test"
  done <"$build_root/win32/deliverables.tsv"
  step "the zip's modules through the win32 tests: $tests"
  export ZQ_WINEPREFIX="${ZQ_WINEPREFIX:-$build_root/wineprefix}"
  ZQ_SHIPPED_MODULES=$folder ctest --test-dir "$build_root/win32" -R "^win32\.($tests)\$" -j "$(nproc)" \
    --output-on-failure >"$work/win32.log" 2>&1 || { tail -n 40 "$work/win32.log"; fail "the zip's modules fail the win32 tests"; }
  grep -q "tests passed" "$work/win32.log" || fail "no win32 test ran on the zip's modules"
fi

# --- Material for lv2apply, and each host's programs.
sox -n -r 44100 -b 16 "$work/mono.wav" synth 0.5 pluck A3 synth 0.5 sine amod 3 vol 0.5 fade 0 0.5 0.2 2>/dev/null
bash "$source_dir/cmake/lv2-hosts-i386.sh" "$build_root/i386/lv2-hosts" >/dev/null
i386_hosts=$build_root/i386/lv2-hosts
# lilv ARCH PROGRAM ARGS...: that word size's lilv program, with LV2_PATH
# set to $lilv_path, or unset when it is empty (lilv's own search path,
# which begins with ~/.lv2).
lilv() {
  local arch=$1 program=$2
  shift 2
  local command=("$program")
  if [ "$arch" = i386 ]; then
    command=(env "LD_LIBRARY_PATH=$i386_hosts/usr/lib/i386-linux-gnu" "$i386_hosts/usr/bin/$program")
  fi
  if [ -n "$lilv_path" ]; then
    LV2_PATH=$lilv_path "${command[@]}" "$@"
  else
    env -u LV2_PATH "${command[@]}" "$@"
  fi
}

# uris FOLDER: the plug-ins the bundles in FOLDER declare (their presets
# are declared there too, as pset:Preset).
uris() { cat "$1"/*.lv2/manifest.ttl | awk '/^\ta lv2:Plugin ;$/ && prev ~ /^<urn:/ {print substr(prev, 2, length(prev) - 2)} {prev = $0}' | sort; }

# serves ARCH FOLDER BUILD_BUNDLES [LV2_PATH]: that architecture's lilv
# programs (LV2_PATH as given, else lilv's default) find every plug-in of
# the build's bundles in FOLDER, and play each that has an audio input as
# they play the build's own bundle, without one message on stderr.
serves() {
  local arch=$1 folder=$2 bundles=$3 lilv_path=${4:-} uri out want
  want=$(uris "$bundles")
  [ -n "$want" ] || { fail "$bundles declares no plug-in"; return; }
  [ "$(uris "$folder")" = "$want" ] || fail "$folder declares $(uris "$folder" | xargs), the build $(echo $want)"
  : >"$work/lilv.err"
  lilv "$arch" lv2ls >"$work/lv2ls.out" 2>>"$work/lilv.err" || fail "$arch lv2ls failed"
  for uri in $want; do
    grep -qx "$uri" "$work/lv2ls.out" || fail "$arch lv2ls does not list $uri ($folder)"
    lilv "$arch" lv2info "$uri" >"$work/lv2info.out" 2>>"$work/lilv.err" || fail "$arch lv2info $uri failed"
    grep -q "Bundle: *file://$folder/" "$work/lv2info.out" || fail "$arch lv2info $uri: not the bundle in $folder"
    # lv2apply feeds the file's channel to the first audio input; a module
    # without one (the LFO) it cannot play.
    awk '/Port [0-9]+:/ {audio = 0} /Type:.*#AudioPort/ {audio = 1; next} audio && /#InputPort/ {found = 1}
         END {exit !found}' "$work/lv2info.out" || continue
    out=$work/$arch-$(basename "$folder")-${uri##*:}
    lilv "$arch" lv2apply -i "$work/mono.wav" -o "$out.wav" "$uri" 2>>"$work/lilv.err" ||
      { fail "$arch lv2apply $uri failed ($folder)"; continue; }
    HOME=$work/empty-home lilv_path="$bundles:/usr/lib/lv2" lilv "$arch" lv2apply -i "$work/mono.wav" \
      -o "$out.build.wav" "$uri" 2>/dev/null || { fail "$arch lv2apply $uri failed on the build's bundle"; continue; }
    cmp -s "$out.wav" "$out.build.wav" || fail "$arch lv2apply $uri: $folder plays otherwise than the build's bundle"
  done
  if [ -s "$work/lilv.err" ]; then
    fail "$arch lilv programs had something to say ($folder):"
    cat "$work/lilv.err" >&2
  fi
}

# --- The LV2 archives: both into one ~/.lv2.
export HOME=$work/home
mkdir -p "$HOME/.lv2" "$work/empty-home"
for arch in x86_64 i386; do
  archive=$release/zq-modules-$version-lv2-$arch-linux.tar.gz
  step "$(basename "$archive")"
  mkdir -p "$work/alone-$arch"
  tar -xzf "$archive" -C "$work/alone-$arch"
  # What both archives hold must be one file, so that neither unpacking
  # changes what the other put there.
  while IFS= read -r -d '' file; do
    rel=${file#"$work/alone-$arch/"}
    if [ -e "$HOME/.lv2/$rel" ] && ! cmp -s "$file" "$HOME/.lv2/$rel"; then
      fail "$rel differs between the two LV2 archives"
    fi
  done < <(find "$work/alone-$arch" -type f -print0)
  tar -xzf "$archive" -C "$HOME/.lv2"
done
serves x86_64 "$HOME/.lv2" "$build_root/native/lv2"
serves i386 "$HOME/.lv2" "$build_root/i386/lv2"
# And in real time: jalv of each word size playing every plug-in from there
# under a JACK server (tests/lv2/jalv_test.sh, as the build's bundles play).
for preset in native i386; do
  hosts=$([ "$preset" = i386 ] && echo "$i386_hosts" || true)
  step "jalv ($preset) plays each plug-in from ~/.lv2"
  bash "$source_dir/tests/lv2/jalv_test.sh" "$HOME/.lv2" "$hosts" "$build_root/$preset/tests/lv2/jack_probe" \
    "$build_root/$preset/deliverables.tsv" >"$work/jalv.log" 2>&1 || { cat "$work/jalv.log" >&2; fail "jalv ($preset) in ~/.lv2"; }
done

# --- The Debian packages.
for preset in native i386; do
  multiarch=$(cat "$build_root/$preset/multiarch.txt")
  deb_arch=$(dpkg-architecture -t "$multiarch" -qDEB_HOST_ARCH 2>/dev/null)
  deb=$release/zq-modules_${version}_$deb_arch.deb
  step "$(basename "$deb")"
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian: $(basename "$deb")"; }
  dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "$(basename "$deb") declares no dependencies"
  root=$work/root-$deb_arch
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"
  lv2=$root/usr/lib/$multiarch/lv2
  arch=$([ "$preset" = native ] && echo x86_64 || echo i386)
  HOME=$work/empty-home serves "$arch" "$lv2" "$build_root/$preset/lv2" "$lv2:/usr/lib/lv2"

  zqhost=$root/usr/bin/zqhost
  modules=$root/usr/lib/$multiarch/zq-modules
  built=$build_root/$preset/host/zqhost/zqhost
  "$zqhost" --version | grep -q "$version" || fail "$(basename "$deb"): zqhost --version does not say $version"
  "$zqhost" info "$modules/pitchshifter.zqm" >"$work/info.txt" 2>&1 || fail "$(basename "$deb"): zqhost info failed"
  grep -q -- "--set units: st = semitones" "$work/info.txt" || fail "$(basename "$deb"): zqhost info shows no meanings"
  for render in "reverb.zqm" "pitchshifter.zqm --set Pitch=+12st"; do
    set -- $render
    module=$1
    shift
    "$zqhost" render "$modules/$module" -o "$work/packaged.wav" "$@" >/dev/null 2>"$work/render.err" ||
      { cat "$work/render.err" >&2; fail "$(basename "$deb"): zqhost render $module $* failed"; continue; }
    "$built" render "$build_root/$preset/modules/${module%.zqm}/$module" -o "$work/built.wav" "$@" >/dev/null 2>&1
    cmp -s "$work/packaged.wav" "$work/built.wav" ||
      fail "$(basename "$deb"): zqhost render $module $* differs from the build tree's"
  done
done

if [ $status -eq 0 ]; then
  step "every archive and package of $release works as shipped"
fi
exit $status

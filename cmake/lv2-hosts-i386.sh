#!/bin/bash
# The 32-bit LV2 hosts that the i386 tests play the i386 bundles in: Debian's
# i386 lilv-utils (lv2apply, lv2bench, lv2info, lv2ls) and jalv, unpacked
# into DEST (usage: lv2-hosts-i386.sh DEST).
#
# An i386 bundle loads only into a 32-bit host. Debian's multi-arch libraries
# of both word sizes install side by side, and cmake/setup.sh installs the
# i386 ones these programs use (liblilv-0-0:i386 with serd, sord and sratom,
# libjack-jackd2-0:i386, libsndfile1:i386). The programs cannot: lilv-utils
# and jalv of both architectures own the same /usr/bin paths. So the i386
# packages are fetched with apt-get download and unpacked with dpkg -x, never
# installed, and run from DEST against the co-installed libraries. libsuil
# (jalv's) comes the same way, into DEST/usr/lib/i386-linux-gnu: installed,
# it would bring the i386 GTK and Qt it recommends. jackd needs no i386 form:
# a 32-bit client speaks to the 64-bit server.
#
# Runs again only when Debian's versions change (DEST/packages.txt).
set -euo pipefail
dest=${1:?usage: lv2-hosts-i386.sh DEST}
packages=(lilv-utils:i386 jalv:i386 libsuil-0-0:i386)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

wanted() {
  for package in "${packages[@]}"; do
    echo "$package $(apt-cache policy "$package" | awk '/Candidate:/ {print $2}')"
  done
}

if [ -f "$dest/packages.txt" ] && [ "$(wanted)" = "$(cat "$dest/packages.txt")" ] &&
   [ -x "$dest/usr/bin/lv2apply" ] && [ -x "$dest/usr/bin/jalv" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt's download sandbox user must be able to write where it downloads.
chmod 0777 "$work"
if ! (cd "$work" && apt-get download -qq "${packages[@]}" >"$work/apt.log" 2>&1); then
  # A machine whose package lists are old or missing: read them anew once.
  as_root apt-get update -qq
  (cd "$work" && apt-get download -qq "${packages[@]}") || {
    echo "lv2-hosts-i386: cannot download ${packages[*]}" >&2
    cat "$work/apt.log" >&2
    exit 1
  }
fi
rm -rf "$dest.new"
mkdir -p "$dest.new"
for deb in "$work"/*.deb; do
  dpkg -x "$deb" "$dest.new"
done
wanted >"$dest.new/packages.txt"
rm -rf "$dest"
mv "$dest.new" "$dest"
echo "lv2-hosts-i386: $(tr '\n' ' ' <"$dest/packages.txt")in $dest"

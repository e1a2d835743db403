#!/bin/sh
# Runs a Windows test binary under wine without a display or standard input:
# no Mono/Gecko installs, no debug chatter, a prefix of the build's own.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${ZQ_WINEPREFIX:-${HOME:-/tmp}/.zq-wine}"
export DISPLAY=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
exec wine "$@" </dev/null

#!/bin/bash
# Each plug-in in real time: a JACK server with the dummy backend (no sound
# card), jalv running the plug-in for a few seconds with a metronome on its
# audio inputs and its controls moved while it runs, and jack_probe listening
# to its outputs. Passes when jalv neither crashes nor fails, every output
# sample is finite, and the server reports no xrun that names the plug-in
# (in one of two runs: see play_one).
# Then each of its presets through jalv's console ("presets", then "preset
# URI" for each): jalv must show the controls at the values lilv reads in
# the preset (LILV_PROBE, tests/lv2/lilv_probe.cpp), as a musician choosing
# it sees them.
#
# usage: jalv_test.sh BUNDLES HOSTS_ROOT JACK_PROBE MANIFEST [LILV_PROBE]
#   HOSTS_ROOT  empty for the installed jalv; else the unpacked i386 one
#               (cmake/lv2-hosts-i386.sh)
# Everything it starts it stops again, also when it fails (trap).
set -euo pipefail
bundles=$(realpath "$1")
hosts_root=$2
probe=$3
manifest=$4
lilv_probe=${5:-}
seconds=4

work=$(mktemp -d)
pids=()

# PID SECONDS: waits for PID, at most SECONDS, and returns its status; one
# that is still running then is killed and 124 is returned.
wait_bounded() {
  local pid=$1 limit=$2 tick
  for ((tick = 0; tick < limit * 10; tick++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 124
  fi
  wait "$pid"
}

# Stops the clients before the server: a client closing while its server
# shuts down can wait for it for ever. Whatever is killed leaves something
# behind (a client its semaphores in /dev/shm, the server its entry in the
# JACK registry); the semaphores of this server go here.
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || continue
    wait_bounded "${pids[i]}" 10 >/dev/null 2>&1 ||
      [ $? -ne 124 ] || echo "jalv_test: process ${pids[i]} ignored SIGTERM for 10 s; killed" >&2
  done
  [ -z "$server" ] || rm -f /dev/shm/jack_sem.*_"$server"_* 2>/dev/null || true
  rm -rf "$work"
}
server=
trap cleanup EXIT

fail() {
  echo "jalv_test: $*" >&2
  exit 1
}

if [ -n "$hosts_root" ]; then
  jalv=("env" "LD_LIBRARY_PATH=$hosts_root/usr/lib/i386-linux-gnu" "$hosts_root/usr/bin/jalv")
else
  jalv=(jalv)
fi
export LV2_PATH="$bundles:/usr/lib/lv2"
export JACK_NO_START_SERVER=1

# One server name per build: the JACK registry holds a few servers only, and
# an entry a dead server left is taken back only by a server of its name. The
# server runs its clients in real time where it may (it falls back when it
# may not): under a loaded machine's ordinary scheduling any client, a
# listener doing nothing included, misses cycles now and then.
server="zqtest-lv2-$(printf %s "$bundles" | cksum | cut -d' ' -f1)"
[ "$(jack_wait -s "$server" -c 2>/dev/null)" = "not running" ] || fail "a JACK server named $server runs already"
export JACK_DEFAULT_SERVER=$server
jackd --realtime -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=("$!")
if ! jack_wait -s "$server" -w -t 10 >/dev/null 2>&1; then
  grep -q "Too many servers" "$work/jackd.log" &&
    echo "jalv_test: the JACK registry is full; servers that died without stopping stay in it." \
      "With no JACK server running, remove /dev/shm/jack-shm-registry and it starts afresh." >&2
  fail "jackd did not start: $(cat "$work/jackd.log")"
fi
jack_metro -n zqtest_metro -b 480 -f 440 -D 30 >"$work/metro.log" 2>&1 &
pids+=("$!")

ports_of() {  # CLIENT DIRECTION(input|output): its audio ports
  jack_lsp -s "$server" -p "$1:" 2>/dev/null |
    awk -v want="$2" '/^[^ \t]/ {port=$0} /properties:/ && index($0, want) {print port}'
}

# "symbol minimum maximum" of every control input, from the plug-in's Turtle.
controls_of() {
  lv2info "$1" | awk '
    /^\tPort / {control = 0; symbol = ""; low = ""; high = ""}
    /ControlPort/ {control = 1}
    /Symbol:/ {symbol = $2}
    /Minimum:/ {low = $2}
    /Maximum:/ {high = $2; if (control) print symbol, low, high}'
}

# PRESETS LOG: every preset's "symbol = value" lines (lilv_probe presets)
# stand one after the other somewhere in jalv's log, where it printed the
# controls after applying it.
presets_shown() {
  awk '
    FNR == NR {
      if ($1 == "preset") { n++; next }
      want[n] = want[n] $0 "\n"; next
    }
    { sub(/^> /, ""); log_text = log_text $0 "\n" }
    END {
      for (k = 1; k <= n; k++) if (index(log_text, want[k]) == 0) exit 1
    }' "$1" "$2"
}

# NAME: plays urn:zq:lv2:NAME in jalv as described at the top. Returns 0,
# 1 for a failure, or 2 when the only fault is an xrun of its client.
play_one() {
  local name=$1 uri="urn:zq:lv2:$1" client="zqtest_$1" failed=0 jalv_pid probe_pid jalv_status log_start
  log_start=$(wc -l <"$work/jackd.log")
  rm -f "$work/$name.commands"
  mkfifo "$work/$name.commands" || fail "$name: cannot make its command fifo"
  "${jalv[@]}" -x -n "$client" "$uri" <"$work/$name.commands" >"$work/$name.jalv.log" 2>&1 &
  jalv_pid=$!
  pids+=("$jalv_pid")
  exec 7>"$work/$name.commands"
  for _ in $(seq 100); do
    [ -n "$(ports_of "$client" output)" ] && break
    sleep 0.1
  done
  outputs=$(ports_of "$client" output)
  [ -n "$outputs" ] || fail "$name: jalv made no output port: $(cat "$work/$name.jalv.log")"
  for input in $(ports_of "$client" input); do
    jack_connect -s "$server" zqtest_metro:480_bpm "$input" || fail "$name: cannot connect the metronome to $input"
  done
  # shellcheck disable=SC2086
  "$probe" "$seconds" $outputs >"$work/$name.probe" 2>"$work/$name.probe.err" &
  probe_pid=$!
  pids+=("$probe_pid")
  # Every control to its ends and back while the plug-in plays.
  sleep 0.5
  while read -r symbol low high; do
    for value in "$low" "$high" "$low"; do
      echo "$symbol = $value" >&7
      sleep 0.1
    done
  done < <(controls_of "$uri")
  wait_bounded "$probe_pid" $((seconds + 10)) ||
    { failed=1; echo "$name: jack_probe: $(cat "$work/$name.probe" "$work/$name.probe.err")" >&2; }
  # The presets listed (which loads them, as a user does first), then each
  # applied: jalv shows the controls once it is.
  if [ -n "$lilv_probe" ]; then
    "$lilv_probe" presets "$uri" >"$work/$name.presets" || failed=1
    echo presets >&7
    sleep 0.3
    while read -r word preset _; do
      [ "$word" = preset ] || continue
      echo "preset $preset" >&7
      sleep 0.3
    done <"$work/$name.presets"
  fi
  exec 7>&-  # end of jalv's commands: it exits
  jalv_status=0
  wait_bounded "$jalv_pid" 10 || jalv_status=$?
  if [ "$jalv_status" -eq 124 ]; then
    failed=1
    echo "$name: jalv did not exit within 10 s of the end of its commands:" >&2
    cat "$work/$name.jalv.log" >&2
  elif [ "$jalv_status" -ne 0 ]; then
    failed=1
    echo "$name: jalv ended with status $jalv_status:" >&2
    cat "$work/$name.jalv.log" >&2
  fi
  if [ -n "$lilv_probe" ] && ! presets_shown "$work/$name.presets" "$work/$name.jalv.log"; then
    failed=1
    echo "$name: jalv did not show a preset's values:" >&2
    cat "$work/$name.presets" "$work/$name.jalv.log" >&2
  fi
  echo "== $name ($uri): $(tr '\n' ';' <"$work/$name.probe")"
  [ "$failed" -eq 0 ] || return 1
  if tail -n +$((log_start + 1)) "$work/jackd.log" | grep -q "client = $client"; then
    echo "$name: the server reports xruns of $client:" >&2
    tail -n +$((log_start + 1)) "$work/jackd.log" | grep "client = $client" >&2
    return 2
  fi
}

# A loaded machine (a CI runner's other jobs) can make any client miss a
# cycle now and then, so a plug-in whose only fault is an xrun plays once
# more; xruns in both runs fail it. The real-time promises themselves are
# proven without a clock by the call watchers (lv2_realtime_test).
status=0
while IFS=$'\t' read -r name _; do
  outcome=0
  play_one "$name" || outcome=$?
  if [ "$outcome" -eq 2 ]; then
    echo "$name: playing it once more" >&2
    outcome=0
    play_one "$name" || outcome=$?
  fi
  [ "$outcome" -eq 0 ] || status=1
done <"$manifest"
exit $status

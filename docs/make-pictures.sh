#!/bin/bash
# Draws the pictures of docs/modules.md into docs/img/ with the built
# zqhost (native build, with plot: FFTW and gnuplot, from cmake/setup.sh).
# Each picture is one command, and docs/modules.md shows it beside the picture.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native >/dev/null
cmake --build --preset native --target zqhost reverb pitchshifter lfo softdist >/dev/null
zqhost() { build/native/host/zqhost/zqhost "$@"; }
mkdir -p docs/img

zqhost plot build/native/modules/lfo/lfo.zqm -o docs/img/lfo-shapes.png --seconds 0.19 --set Speed=1 \
  --family "Wave=Sine,Saw,Ramp,100% Pulse,50% Pulse,25% Pulse,Fast Rand,Slow Rand" --panels --size 1200x900
zqhost plot build/native/modules/softdist/softdist.so -o docs/img/softdist-curves.png --kind curve \
  --range=-1,1 --family Shape=0.05,0.1,0.2,0.5,1
zqhost plot build/native/modules/reverb/reverb.zqm -o docs/img/reverb-decay.png --kind decay --set Mix=0.5 \
  --family Size=0,0.5,0.9,1 --seconds 14
zqhost plot build/native/modules/pitchshifter/pitchshifter.zqm -o docs/img/pitchshifter-shift.png \
  --kind spectrogram --set Pitch=0.6 --to 2.2 --fmax 5000

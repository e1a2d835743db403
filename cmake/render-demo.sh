#!/bin/bash
# Renders the reverb over zqhost's built-in demo signal into a WAV file.
# Usage: bash cmake/render-demo.sh [OUTPUT.wav]
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what a render needs: the native build of the tool and the modules.
bash cmake/setup.sh render

output="${1:-$PWD/out/reverb-demo.wav}"
mkdir -p "$(dirname "$output")"
cmake --preset native >/dev/null
cmake --build --preset native --target zqhost reverb pitchshifter softdist lfo -j "$(nproc)" >/dev/null
build/native/host/zqhost/zqhost render build/native/modules/reverb/reverb.zqm -o "$output"
echo "wrote $output"

#!/bin/bash
# Renders the reverb over zqhost's built-in demo signal into a WAV file.
# Usage: bash cmake/render-demo.sh [OUTPUT.wav]
set -euo pipefail
cd "$(dirname "$0")/.."

bash cmake/setup.sh

output="${1:-$PWD/out/reverb-demo.wav}"
mkdir -p "$(dirname "$output")"
cmake --preset native >/dev/null
cmake --build --preset native --target zqhost reverb -j "$(nproc)" >/dev/null
build/native/host/zqhost/zqhost render build/native/modules/reverb/reverb.zqm -o "$output"
echo "wrote $output"

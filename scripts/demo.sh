#!/usr/bin/env bash
# Installs what is needed, builds the player and plays its demo: a short tune
# and subtitle lines through the render component with the clock tunnelled.
# Without a sound card the audio goes to pmplay-out.wav in the current folder.
# Arguments go to the player, e.g. --speed 1.5, -d NAME, -o FILE.wav, -v.
set -euo pipefail
here=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
NO_CROSS=1 "$root/scripts/install-deps.sh"
echo "building pmplay in build/demo ..."
cmake -S "$root" -B "$root/build/demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPM_BUILD_TESTS=OFF -DPM_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/demo" -j "$(nproc)" --target pmplay >/dev/null
cd "$here"
exec "$root/build/demo/player/pmplay" --demo "$@"

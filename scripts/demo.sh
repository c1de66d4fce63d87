#!/usr/bin/env bash
# Installs what is needed, builds the player and plays its demo: a short tune
# and subtitle lines through the render component with the clock tunnelled.
# Without a sound card the audio goes to pmplay-out.wav in the current folder
# (in real time on a terminal, so that the subtitles can be read).
# Arguments go to the player, e.g. --speed 1.5, -d NAME, -o FILE.wav, -v.
set -euo pipefail
here=$PWD
source "$(dirname "$0")/build-player.sh"
cd "$here"
echo "== playing the demo"
exec "$pmplay" --demo "$@"

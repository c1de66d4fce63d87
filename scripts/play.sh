#!/usr/bin/env bash
# Builds the player as demo.sh does and plays a file of your own:
#   scripts/play.sh FILE [options]      (options: see pmplay --help)
# e.g. scripts/play.sh song.flac -s song.srt --speed 1.25
set -euo pipefail
if [ $# -eq 0 ] || [ "$1" = -h ] || [ "$1" = --help ]; then
  echo "usage: scripts/play.sh FILE [pmplay options]" >&2
  exit 2
fi
here=$PWD
source "$(dirname "$0")/build-player.sh"
cd "$here"
exec "$pmplay" "$@"

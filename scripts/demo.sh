#!/usr/bin/env bash
# Builds and runs the demo: a tone played through the render component with a
# clock tunnelled to it. Arguments: [device] [seconds] [speed] (default: null 2 1.0).
set -euo pipefail
cd "$(dirname "$0")/.."
NO_CROSS=1 scripts/install-deps.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/demo -j "$(nproc)" --target play_tone
exec build/demo/examples/play_tone "$@"

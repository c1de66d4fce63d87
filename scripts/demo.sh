#!/usr/bin/env bash
# Builds and runs the demo program.
set -euo pipefail
cd "$(dirname "$0")/.."
NO_CROSS=1 scripts/install-deps.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/demo -j "$(nproc)" --target smoke
exec build/demo/examples/smoke "$@"

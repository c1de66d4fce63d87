#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test in every
# configuration CI checks. Pass configuration names to run only those:
#   scripts/test.sh [plain] [asan] [tsan] [armhf] [package] [fuzz]
# plain is the Release build a packager makes; package installs the plain and
# armhf builds, builds an out-of-tree host against them and makes the Debian
# packages (scripts/package.sh), reusing those two build directories.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(plain asan tsan armhf package fuzz)
for c in "${configs[@]}"; do
  case "$c" in armhf | package) need_cross=1 ;; esac
done
NO_CROSS=$([ "${need_cross:-0}" = 1 ] && echo 0 || echo 1) scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build() { # name, cmake args...
  local dir=build/ci-$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# /usr: the prefix the Debian packages are made for (scripts/package.sh).
# Both are Release: what the packages hold is built as a packager builds it.
plain_args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr)
armhf_args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake"
  -DPM_BUILD_BENCH=OFF -DPM_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX=/usr)

start=$(date +%s)
for c in "${configs[@]}"; do
  echo "=== $c ==="
  t0=$(date +%s)
  case "$c" in
    plain)
      build plain "${plain_args[@]}"
      ctest --test-dir build/ci-plain --output-on-failure -j "$jobs"
      bench/smoke build/ci-plain ;; # each benchmark once, briefly; bench/run measures
    asan)
      build asan "-DPM_SANITIZE=address;undefined" -DPM_BUILD_BENCH=OFF
      ctest --test-dir build/ci-asan --output-on-failure -j "$jobs" ;;
    tsan)
      build tsan -DPM_SANITIZE=thread -DPM_BUILD_BENCH=OFF -DPM_BUILD_EXAMPLES=OFF
      ctest --test-dir build/ci-tsan --output-on-failure -j "$jobs" -L threaded ;;
    armhf)
      build armhf "${armhf_args[@]}"
      ctest --test-dir build/ci-armhf --output-on-failure -j "$jobs" ;;
    package) # the builds are up to date when plain and armhf ran before
      build plain "${plain_args[@]}" >/dev/null
      scripts/package.sh build/ci-plain
      build armhf "${armhf_args[@]}" >/dev/null
      scripts/package.sh build/ci-armhf ;;
    fuzz)
      if [ -x scripts/fuzz.sh ]; then scripts/fuzz.sh; else echo "no fuzz targets"; fi ;;
    *)
      echo "unknown configuration: $c" >&2; exit 2 ;;
  esac
  echo "=== $c: $(( $(date +%s) - t0 )) s ==="
done
echo "=== all done in $(( $(date +%s) - start )) s ==="

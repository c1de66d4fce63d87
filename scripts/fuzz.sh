#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan, every library
# instrumented for coverage) and runs each on a copy of its seed corpus for a
# bounded time. Exits nonzero when a run finds anything.
#   FUZZ_SECONDS  run time per target (default 60)
#   FUZZ_IL_SECONDS  run time of the IL target (default 30, or FUZZ_SECONDS if less)
#   FUZZ_BUILD    build directory (default build/ci-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
dir=${FUZZ_BUILD:-build/ci-fuzz}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPM_BUILD_FUZZ=ON -DPM_BUILD_TESTS=OFF -DPM_BUILD_EXAMPLES=OFF -DPM_BUILD_BENCH=OFF \
  "-DPM_SANITIZE=address;undefined" \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  >/dev/null

targets=(subdecoder il)
for t in "${targets[@]}"; do
  cmake --build "$dir" -j "$(nproc)" --target "${t}_fuzz"
done

# Each IL input starts components and threads, so it runs far slower than the
# subtitle decoder; CI gives it less time.
il_seconds=${FUZZ_IL_SECONDS:-$(( seconds < 30 ? seconds : 30 ))}

for t in "${targets[@]}"; do
  # New inputs go to a scratch copy; the seeds in the tree stay as they are.
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp fuzz/corpus/"$t"/* "$work"/
  t_seconds=$seconds
  if [ "$t" = il ]; then
    t_seconds=$il_seconds
    # Seeds as the current bytecode encodes them, over the copies in the tree.
    IL_FUZZ_SEEDS="$work" "$dir/fuzz/il_fuzz" 2>/dev/null
  fi
  echo "--- fuzzing $t for ${t_seconds} s"
  "$dir/fuzz/${t}_fuzz" -max_total_time="$t_seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/${t}-" "$work"
  rm -rf "$work"
  trap - EXIT
done

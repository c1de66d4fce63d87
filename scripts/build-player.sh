# Sourced by demo.sh and play.sh: installs what the player needs and builds
# pmplay in build/demo, showing each step. Sets $pmplay to the program.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
echo "== checking the packages the player needs (installs them the first time; needs root)"
NO_CROSS=1 "$root/scripts/install-deps.sh"
echo "== configuring build/demo"
cmake -S "$root" -B "$root/build/demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPM_BUILD_TESTS=OFF -DPM_BUILD_BENCH=OFF >/dev/null
echo "== building pmplay (about two minutes the first time; a line per file)"
# Progress lines only; the compiler's messages come on stderr, and a failed
# build fails the pipe.
cmake --build "$root/build/demo" -j "$(nproc)" --target pmplay | grep --line-buffered -E '^\[ *[0-9]+%\]'
pmplay=$root/build/demo/player/pmplay

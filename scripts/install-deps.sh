#!/usr/bin/env bash
# Installs every Debian package the project needs: native build and tests,
# sanitizers, the libFuzzer target, and the armhf cross build run under qemu.
# WITH_BENCH=1 adds what bench/run measures against (peers, valgrind).
# Idempotent: when everything is present it only checks and exits.
set -euo pipefail

native=(
  cmake make g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libswresample-dev libavutil-dev libavcodec-dev
  libomxil-bellagio-dev
  clang libclang-rt-14-dev
  alsa-utils
  libavformat-dev ffmpeg # the player pmplay; its tests make media files with ffmpeg
)
cross=(
  g++-arm-linux-gnueabihf qemu-user
  libasound2-dev:armhf libswresample-dev:armhf libavutil-dev:armhf
  libavcodec-dev:armhf
)

# The peers and profilers bench/run uses; CI's test run does without them.
bench=(
  python3 valgrind linux-perf
  libomxil-bellagio0 libomxil-bellagio-bin libomxil-bellagio0-components-alsa
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-alsa
)

want_cross=1
[ "${NO_CROSS:-0}" = 1 ] && want_cross=0

missing=()
for p in "${native[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ "${WITH_BENCH:-0}" = 1 ]; then
  for p in "${bench[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
fi
if [ "$want_cross" = 1 ]; then
  for p in "${cross[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
fi
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ "$want_cross" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"

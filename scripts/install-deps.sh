#!/usr/bin/env bash
# Installs every Debian package the project needs: native build and tests,
# sanitizers, the libFuzzer target, and the armhf cross build run under qemu.
# Idempotent: when everything is present it only checks and exits.
set -euo pipefail

native=(
  cmake make g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libswresample-dev libavutil-dev libavcodec-dev
  libomxil-bellagio-dev
  clang libclang-rt-14-dev
  alsa-utils
)
cross=(
  g++-arm-linux-gnueabihf qemu-user
  libasound2-dev:armhf libswresample-dev:armhf libavutil-dev:armhf
  libavcodec-dev:armhf
)

want_cross=1
[ "${NO_CROSS:-0}" = 1 ] && want_cross=0

missing=()
for p in "${native[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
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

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
  libuchardet-dev        # the player: the encoding of legacy subtitle files
  pulseaudio pulseaudio-utils libasound2-plugins # a private sound server in the tests
  # GStreamer's OpenMAX elements, a real IL client of the IL core, driven from
  # Debian's Python (wavparse is in -good)
  gstreamer1.0-omx-generic gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good python3-gi gir1.2-gstreamer-1.0
)
cross=(
  g++-arm-linux-gnueabihf qemu-user
  libasound2-dev:armhf libswresample-dev:armhf libavutil-dev:armhf
  libavcodec-dev:armhf libavformat-dev:armhf libuchardet-dev:armhf
  libasound2-plugins:armhf # ALSA's pulse configuration hook loads it under qemu too
)

# The peers and profilers bench/run uses; CI's test run does without them.
bench=(
  python3 valgrind linux-perf
  libomxil-bellagio0 libomxil-bellagio-bin libomxil-bellagio0-components-alsa
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-alsa
)

want_cross=1
[ "${NO_CROSS:-0}" = 1 ] && want_cross=0

# Checked per architecture: once the armhf copies are installed as well,
# `dpkg -s NAME` answers "ambiguous package name".
native_arch=$(dpkg --print-architecture)
installed() {
  local name=$1
  if [[ $name == *:* ]]; then # another architecture's copy: exactly that
    dpkg-query -W -f='${db:Status-Abbrev}' "$name" 2>/dev/null | grep -q '^ii'
    return
  fi
  # Architecture-independent packages are listed without a suffix.
  dpkg-query -W -f='${db:Status-Abbrev}' "$name:$native_arch" 2>/dev/null | grep -q '^ii' ||
    dpkg-query -W -f='${db:Status-Abbrev}' "$name" 2>/dev/null | grep -q '^ii'
}

missing=()
for p in "${native[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ "${WITH_BENCH:-0}" = 1 ]; then
  for p in "${bench[@]}"; do
    installed "$p" || missing+=("$p")
  done
fi
if [ "$want_cross" = 1 ]; then
  for p in "${cross[@]}"; do
    installed "$p" || missing+=("$p")
  done
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing packages need root (no sudo here): ${missing[*]}" >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
if [ "$want_cross" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"

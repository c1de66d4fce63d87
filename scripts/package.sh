#!/usr/bin/env bash
# Packaging checks on a configured and built tree (scripts/test.sh runs it on
# the plain and the armhf builds):
#  1. cmake --install into <build>/stage, then build the out-of-tree consumer
#     (tests/consumer) against it through find_package and run it;
#  2. cpack -G DEB, list the package's fields and files, unpack it, check that
#     its programs are stripped and built without debug information, then
#     build the consumer against the unpacked /usr through pkg-config and run it.
# The tree must be configured with -DCMAKE_INSTALL_PREFIX=/usr, the prefix the
# Debian package is made for. Cross builds run the consumer under the
# toolchain's emulator (ctest does that).
#   scripts/package.sh <build dir>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=$(cd "$1" && pwd)

cache() { sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt"; }
toolchain=$(cache CMAKE_TOOLCHAIN_FILE)
consumer_args=(-DCMAKE_BUILD_TYPE=Release)
[ -n "$toolchain" ] && consumer_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")

consumer() { # name, prefix, cmake args...
  local out=$dir/consumer-$1 prefix=$2; shift 2
  rm -rf "$out"
  cmake -S "$root/tests/consumer" -B "$out" -DCMAKE_PREFIX_PATH="$prefix" \
    "${consumer_args[@]}" "$@" >/dev/null
  cmake --build "$out" >/dev/null
  ctest --test-dir "$out" --output-on-failure | grep -E "tests passed|Failed"
}

# GStreamer's OpenMAX sink plays through the IL core that gstomx.conf names
# (native builds: the board's gst-omx is not installed here). ALSA's default
# is the null device, so this needs no sound card.
gst_plays() { # gstomx.conf folder
  [ -n "$toolchain" ] && { echo "gst-launch: skipped (cross build)"; return; }
  command -v gst-launch-1.0 >/dev/null || { echo "gst-launch: skipped (not installed)"; return; }
  local tmp
  tmp=$(mktemp -d)
  printf '</usr/share/alsa/alsa.conf>\npcm.!default { type null }\n' >"$tmp/null.conf"
  ALSA_CONFIG_PATH="$tmp/null.conf" GST_OMX_CONFIG_DIR="$1" GST_REGISTRY="$tmp/registry.bin" \
    timeout 120 gst-launch-1.0 -q audiotestsrc num-buffers=50 ! omxanalogaudiosink
  rm -rf "$tmp"
  echo "gst-launch audiotestsrc ! omxanalogaudiosink: played through $(sed -n 's/^core-name=//p' "$1/gstomx.conf" | head -1)"
}

echo "--- install and find_package"
rm -rf "$dir/stage"
cmake --install "$dir" --prefix "$dir/stage" >/dev/null
consumer cmake "$dir/stage"
gst_plays "$dir/stage/share/player-modules"

echo "--- Debian package"
rm -rf "$dir/packages"
cpack --config "$dir/CPackConfig.cmake" -G DEB -B "$dir/packages" >/dev/null
debs=("$dir"/packages/*.deb)
[ -e "${debs[0]}" ] || { echo "cpack made no package" >&2; exit 1; }
for deb in "${debs[@]}"; do
  echo "$(basename "$deb"):"
  dpkg-deb -f "$deb" Package Version Architecture Depends
  dpkg-deb -c "$deb"
done

echo "--- unpacked package and pkg-config"
rm -rf "$dir/unpacked"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$dir/unpacked"; done

echo "--- programs stripped, as in any Debian package"
unstripped=0
while IFS= read -r -d '' f; do
  readelf -h "$f" >/dev/null 2>&1 || continue # not ELF
  if readelf -S -W "$f" | grep -qE ' \.(symtab|debug_[a-z_]+) '; then
    echo "${f#"$dir/unpacked"}: not stripped ($(du -k "$f" | cut -f1) KB)" >&2
    unstripped=1
  else
    echo "${f#"$dir/unpacked"}: stripped ($(du -k "$f" | cut -f1) KB)"
  fi
done < <(find "$dir/unpacked" -type f -perm -u+x -print0)
[ "$unstripped" = 0 ] || exit 1
libdir=$(cache CMAKE_INSTALL_LIBDIR)
consumer pkg-config "$dir/unpacked/usr" -DUSE_PKG_CONFIG=ON \
  -DPKG_CONFIG_DIR="$dir/unpacked/usr/$libdir/pkgconfig"

echo "--- the IL core's packages"
conf=$dir/unpacked/usr/share/player-modules/gstomx.conf
grep -qx "core-name=/usr/$libdir/libpmomxil.so.0" "$conf" ||
  { echo "gstomx.conf does not name /usr/$libdir/libpmomxil.so.0" >&2; exit 1; }
config_deb=$(ls "$dir"/packages/gstreamer1.0-omx-pmomxil-config_*.deb)
dpkg-deb --ctrl-tarfile "$config_deb" | tar -xO ./postinst | grep -q "update-alternatives --install /etc/xdg/gstomx.conf" ||
  { echo "the configuration package does not register gstomx.conf" >&2; exit 1; }
# The unpacked copy, its core named where it was unpacked.
mkdir -p "$dir/unpacked-gst"
sed "s|^core-name=/usr/|core-name=$dir/unpacked/usr/|" "$conf" >"$dir/unpacked-gst/gstomx.conf"
gst_plays "$dir/unpacked-gst"

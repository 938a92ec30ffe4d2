#!/usr/bin/env bash
# Builds pigpio's direct library (libpigpio.so.1 and pigpio.h) from Debian's
# source package, for amd64, armhf or arm64, into build/pigpio-<arch>/.
#
# Debian does not ship this library as a binary package; its source package
# holds it, patched so that it refuses to start on a machine that is not a
# Raspberry Pi. The source is fetched with apt-get source through a private
# sources folder, lists and cache made from the machine's own Debian entries,
# so the machine's apt configuration is left as it is (as root or not). The
# source and each library are kept in the test cache (scripts/ci-cache.sh),
# under the source's version, this script and the compiler.
set -euo pipefail

arch=${1:?usage: scripts/build-pigpio.sh amd64|armhf|arm64}
case "$arch" in
  amd64) cc=gcc ;;
  armhf) cc=arm-linux-gnueabihf-gcc ;;
  arm64) cc=aarch64-linux-gnu-gcc ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/ci-cache.sh"
out="$top/build/pigpio-$arch"

# Every binary package of the source has the source's version.
fetch_source() {
  local into=$1 apt_dir opts f
  apt_dir=$(mktemp -d)
  mapfile -t opts < <(ci_private_apt "$apt_dir")
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' /etc/apt/sources.list >>"$apt_dir/sources.list"
  fi
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f" >>"$apt_dir/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/parts/$(basename "$f")"
  done
  apt-get "${opts[@]}" -q update >/dev/null
  (cd "$into" && apt-get "${opts[@]}" -q source pigpio >/dev/null)
  rm -rf "$apt_dir"
  ls -d "$into"/pigpio-*/ >/dev/null
}

build_library() {
  local into=$1 src obj unit
  src=$(ls -d "$source"/pigpio-*/ | head -n 1)
  obj=$(mktemp -d)
  mkdir -p "$into/lib" "$into/include"
  for unit in pigpio command; do
    "$cc" -O2 -fPIC -pthread -w -c "$src/$unit.c" -o "$obj/$unit.o"
  done
  "$cc" -shared -pthread -Wl,-soname,libpigpio.so.1 -o "$into/lib/libpigpio.so.1" \
    "$obj/pigpio.o" "$obj/command.o" -lrt
  ln -sf libpigpio.so.1 "$into/lib/libpigpio.so"
  cp "$src/pigpio.h" "$into/include/"
  rm -rf "$obj"
}

source=$(ci_cache_entry pigpio-source "$(ci_versions_key libpigpiod-if2-1)")
ci_cache_make "$source" fetch_source
library=$(ci_cache_entry "pigpio-$arch" "$source" "$(ci_file_key "$0")" "$("$cc" --version | head -n 1)")
ci_cache_make "$library" build_library
rm -rf "$out"
mkdir -p "$out"
cp -a "$library/lib" "$library/include" "$out/"
echo "pigpio for $arch: $out (from $library)"

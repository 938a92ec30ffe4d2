#!/usr/bin/env bash
# Builds the Debian packages build/package/irbeam_<version>_armhf.deb (32-bit
# Raspberry Pi OS), _arm64.deb (64-bit) and _amd64.deb (a PC with a kernel IR
# transmitter) on a PC: installs the cross tools, builds pigpio for each from
# Debian's source package for its header, then builds and packs irbeam.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
rm -f build/package/irbeam_*.deb
for preset in package package-arm64 package-amd64; do
  arch=armhf
  [ "$preset" = package-arm64 ] && arch=arm64
  [ "$preset" = package-amd64 ] && arch=amd64
  scripts/build-pigpio.sh "$arch"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  cpack --preset "$preset"
  ls build/package/irbeam_*_"$arch".deb
done

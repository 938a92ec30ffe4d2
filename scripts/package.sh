#!/usr/bin/env bash
# Cross-builds the Raspberry Pi OS packages build/package/irbeam_<version>_armhf.deb
# (32-bit) and irbeam_<version>_arm64.deb (64-bit) on a PC: installs the cross
# tools, builds pigpio for each from Debian's source package to link against,
# then builds and packs irbeam.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
rm -f build/package/irbeam_*.deb
for preset in package package-arm64; do
  arch=armhf
  [ "$preset" = package-arm64 ] && arch=arm64
  scripts/build-pigpio.sh "$arch"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  cpack --preset "$preset"
  ls build/package/irbeam_*_"$arch".deb
done

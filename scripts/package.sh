#!/usr/bin/env bash
# Cross-builds the Raspberry Pi OS package build/package/irbeam_<version>_armhf.deb
# on a PC: installs the cross tools, builds pigpio for armhf from Debian's
# source package to link against, then builds and packs irbeam.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/build-pigpio.sh armhf
rm -f build/package/irbeam_*.deb
cmake --preset package
cmake --build --preset package
cpack --preset package
ls build/package/irbeam_*_armhf.deb

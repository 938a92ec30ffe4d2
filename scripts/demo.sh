#!/usr/bin/env bash
# Builds irbeam over the simulated GPIO, with its settings inside the build
# tree, and runs it once with tracing; the played wave goes to a VCD file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake --preset sim
cmake --build --preset sim
mkdir -p build/sim/ac_save   # irbeam never creates its settings directory
IRBEAM_SIM_VCD="$PWD/build/sim/irbeam.vcd" build/sim/irbeam -V -t 75

#!/usr/bin/env bash
# scripts/measure-fleet.sh [N [DOWN_S]]
# Starts N irbeam-mqtt bridges (simulated GPIO, 50 by default) on one local
# mosquitto, stops the broker for DOWN_S seconds (10 by default), and reports how the fleet comes back: the
# time until all are connected, the most connections in one second, memory
# per bridge and the broker's CPU time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake --preset ci >/dev/null
cmake --build --preset ci --target irbeam-mqtt fleet_bench >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build/ci/bench/fleet_bench "$(command -v mosquitto || echo /usr/sbin/mosquitto)" \
  "$PWD/build/ci/irbeam-mqtt" "$scratch" "${1:-50}" "${2:-10}"

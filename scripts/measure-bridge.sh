#!/usr/bin/env bash
# Measures irbeam-mqtt on the simulated GPIO against a local mosquitto: from
# a command's publish to its frame's start (beside mosquitto_sub piped into
# irbeam), system calls while idle for 60 s, memory idle and after 10000
# commands, and the log lines and memory of 100000 refused commands. Takes
# about four minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake --preset ci >/dev/null
cmake --build --preset ci --target irbeam irbeam-mqtt bridge_bench >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build/ci/bench/bridge_bench "$(command -v mosquitto || echo /usr/sbin/mosquitto)" \
  "$PWD/build/ci/irbeam-mqtt" "$PWD/build/ci/irbeam" "$(command -v mosquitto_sub)" "$scratch"

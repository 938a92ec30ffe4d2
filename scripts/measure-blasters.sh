#!/usr/bin/env bash
# Measures irbeam and irbeam-mqtt through each emitter, against the tests'
# stand-ins (a Broadlink RM on UDP loopback, a Tasmota and a zigbee2mqtt on a
# local mosquitto) and the local emitter on the simulated GPIO: irbeam's run
# time, a command's time from its publish to the emitter's receipt, the
# bridge's memory, and its system calls while idle for 60 s. Takes about
# five minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake --preset ci >/dev/null
cmake --build --preset ci --target irbeam irbeam-mqtt blaster_bench >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build/ci/bench/blaster_bench "$(command -v mosquitto || echo /usr/sbin/mosquitto)" \
  "$PWD/build/ci/irbeam-mqtt" "$PWD/build/ci/irbeam" /usr/bin/python3 "$PWD/tests/standins" "$scratch"

#!/usr/bin/env bash
# Measures one whole run of the simulated-GPIO build without -V (peak memory
# and instruction count) beside a bare C program that only reads the twelve
# setting files.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake --preset sim >/dev/null
cmake --build --preset sim >/dev/null
mkdir -p build/sim/ac_save
build/sim/irbeam 2>/dev/null            # first run fills the settings directory
cc -O2 -o build/sim/bare_reader bench/bare_reader.c

peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*refs: *//p'
}
printf '%-28s %14s %16s\n' "program" "peak RSS (KiB)" "instructions"
printf '%-28s %14s %16s\n' "irbeam (sim, no -V)" "$(peak build/sim/irbeam)" "$(instructions build/sim/irbeam)"
printf '%-28s %14s %16s\n' "bare C reader of 12 files" "$(peak build/sim/bare_reader build/sim/ac_save/)" \
  "$(instructions build/sim/bare_reader build/sim/ac_save/)"

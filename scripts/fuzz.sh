#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, ASan, UBSan) and runs
# one of them, or all side by side, on top of its seed corpus:
#   scripts/fuzz.sh TARGET|all SECONDS [JOBS]
# JOBS > 1 runs that many processes per target (libFuzzer's fork mode). Each
# target grows a copy of its seeds in build/fuzz-corpus/TARGET, so the
# repository's own stay as they are. A crash, leak, timeout or sanitizer
# report ends with status 1 and the path of the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."

all=(irctl pronto broadlink vcd capture config options setting_file command received blaster)
target=${1:?usage: scripts/fuzz.sh TARGET|all SECONDS [JOBS]; targets: ${all[*]}}
seconds=${2:?usage: scripts/fuzz.sh TARGET|all SECONDS [JOBS]}
jobs=${3:-1}
if [ "$target" = all ]; then targets=("${all[@]}"); else targets=("$target"); fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

run_one() {
  local t=$1 corpus=build/fuzz-corpus/$1 found=build/fuzz-found/$1/ log=build/fuzz-logs/$1.log
  mkdir -p "$corpus" "$found" build/fuzz-logs
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$found")
  [ -f fuzz/dict/"$t".dict ] && args+=(-dict=fuzz/dict/"$t".dict)
  [ "$jobs" -gt 1 ] && args+=(-fork="$jobs")
  if build/fuzz/fuzz/"${t}"_fuzzer "${args[@]}" "$corpus" >"$log" 2>&1; then
    echo "$t: $(summary "$log")"
  else
    echo "$t: FAILED, see $log; the input: $(ls -d "$found"* 2>/dev/null | tr '\n' ' ')"
    tail -n 30 "$log"
    return 1
  fi
}

# Executions and coverage, from the final statistics or fork mode's last line.
summary() {
  local execs cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -n 1)
  [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' "$1" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$1" | tail -n 1)
  echo "${execs:-?} executions, $cov"
}

pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status

#!/usr/bin/env bash
# Runs every test: the warnings-as-errors build and the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

echo "== format =="
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

for preset in ci asan; do
  echo "== $preset =="
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "== benchmark (figures only, not a test) =="
build/ci/bench/run_bench --benchmark_min_time=0.05

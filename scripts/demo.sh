#!/usr/bin/env bash
# Builds irbeam and runs it once.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake --preset sim
cmake --build --preset sim

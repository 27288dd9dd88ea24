#!/usr/bin/env bash
# Builds a release tree and runs the benchmarks; extra arguments go to the benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target dovella_bench
exec build/release/bin/dovella_bench "$@"

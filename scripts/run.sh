#!/usr/bin/env bash
# Installs what is missing, builds Dovella (release) and starts it. Arguments go to dovella.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOVELLA_BUILD_TESTS=OFF \
      -DDOVELLA_BUILD_BENCH=OFF >/dev/null
cmake --build build/release --target dovella
exec build/release/bin/dovella "$@"

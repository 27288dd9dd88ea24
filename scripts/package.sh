#!/usr/bin/env bash
# Installs what is missing, builds Dovella (release) and makes its Debian package in
# build/release: install it with `sudo apt install ./build/release/dovella_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOVELLA_BUILD_TESTS=OFF \
      -DDOVELLA_BUILD_BENCH=OFF >/dev/null
cmake --build build/release
(cd build/release && cpack -G DEB)
ls build/release/dovella_*.deb

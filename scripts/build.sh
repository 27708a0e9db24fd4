#!/usr/bin/env bash
# Configures and builds into build/, the tests and benchmarks included (extra
# arguments go to CMake's configure step: -DBUILD_TESTING=OFF builds the
# programs alone).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "$@" >/dev/null
cmake --build build

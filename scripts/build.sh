#!/usr/bin/env bash
# Configures and builds into build/, the tests and benchmarks included (extra
# arguments go to CMake's configure step: -DBUILD_TESTING=OFF builds the
# programs alone). Leading `--target NAME` pairs build those targets alone.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
while [ "${1:-}" = --target ]; do
    targets+=(--target "$2")
    shift 2
done
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "$@" >/dev/null
cmake --build build "${targets[@]}"

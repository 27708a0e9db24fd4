#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build headless test
scripts/build.sh
npm ci --prefix tests/ui --no-audit --no-fund --silent
# Two of the longest tests (a silent service polled for two minutes, faulty
# services) mostly wait: two runs beyond the cores keep the cores busy
# meanwhile. CTest starts the longest first (their COST).
ctest --test-dir build --output-on-failure -j "$(($(nproc) + 2))"

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build headless test
scripts/build.sh
npm ci --prefix tests/ui --no-audit --no-fund --silent
ctest --test-dir build --output-on-failure -j "$(nproc)"

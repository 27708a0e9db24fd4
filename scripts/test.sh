#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build headless test
# The page tests' packages download while the compiler works.
npm ci --prefix tests/ui --no-audit --no-fund --silent &
npm=$!
scripts/build.sh
wait "$npm"
# One test per core: two per core took a fifth longer in all, and a third
# more processor time, most of it in the kernel.
ctest --test-dir build --output-on-failure -j "$(nproc)"

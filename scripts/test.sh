#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build headless test
scripts/build.sh
npm ci --prefix tests/ui --no-audit --no-fund --silent
# Two tests per core: most of a desktop test's time is spent waiting for a
# window, a poll or a deadline, and one per core left half the processor idle.
ctest --test-dir build --output-on-failure -j "$((2 * $(nproc)))"

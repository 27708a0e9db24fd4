#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build headless test
# The programs first: the longest desktop tests (label "early") drive only
# them and mostly wait, so they start at once, beside the build of the test
# programs and the other tests. That build runs at a lower priority, so that
# the timed tests go on as they would alone.
scripts/build.sh --target kr-veltrio-agent --target kr-veltrio-ctl --target kr-veltrio-sim
ctest --test-dir build -L early -j 3 --output-on-failure >build/early-tests.log 2>&1 &
first=$!
nice -n 10 cmake --build build
npm ci --prefix tests/ui --no-audit --no-fund --silent
status=0
# CTest starts the longest first (their COST).
ctest --test-dir build -LE early --output-on-failure -j "$(nproc)" || status=$?
wait "$first" || status=$?
cat build/early-tests.log
exit "$status"

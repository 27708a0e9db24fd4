#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build headless test
# The programs first: the two long tests that time the agent against silent
# and faulty services (label "early") drive only them and mostly wait, so they
# start at once. The test programs' build and the other tests run beside them
# at a lower priority: the agent under test answers as on a quiet machine.
scripts/build.sh --target kr-veltrio-agent --target kr-veltrio-ctl --target kr-veltrio-sim
ctest --test-dir build -L early -j 2 --output-on-failure >build/early-tests.log 2>&1 &
early=$!
nice -n 10 cmake --build build
npm ci --prefix tests/ui --no-audit --no-fund --silent
status=0
# CTest starts the longest first (their COST).
nice -n 10 ctest --test-dir build -LE early --output-on-failure -j "$(nproc)" || status=$?
wait "$early" || status=$?
cat build/early-tests.log
exit "$status"

#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build headless test
# The programs first: the two long tests that time the agent against silent
# and faulty services (label "early") drive only them and mostly wait, so they
# start at once. The test programs build beside them at idle priority, on the
# processor time they leave, so that the agent under test answers as on a
# quiet machine (a build at a higher nice value still delays it past its
# margins); on a machine of four cores or fewer the other tests, some of which
# keep a core busy, wait for them too.
scripts/build.sh --target kr-veltrio-agent --target kr-veltrio-ctl --target kr-veltrio-sim
ctest --test-dir build -L early -j 2 --output-on-failure >build/early-tests.log 2>&1 &
early=$!
chrt --idle 0 cmake --build build
npm ci --prefix tests/ui --no-audit --no-fund --silent
status=0
early_status() {
    wait "$early" || status=$?
    cat build/early-tests.log
}
if [ "$(nproc)" -le 4 ]; then
    early_status
fi
# CTest starts the longest first (their COST). Beside the early tests they run
# at a higher nice value, so that the agent those time is served first when it
# wakes. Run by root, the page tests' Chromium would raise some of its
# processes above every other (nice -8): without the right to, they keep the
# tests' nice value.
keep_nice=()
if [ "$(id -u)" -eq 0 ]; then
    keep_nice=(setpriv --bounding-set -sys_nice)
fi
nice -n 10 "${keep_nice[@]}" ctest --test-dir build -LE early --output-on-failure -j "$(nproc)" \
    || status=$?
if [ "$(nproc)" -gt 4 ]; then
    early_status
fi
exit "$status"

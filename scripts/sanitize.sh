#!/usr/bin/env bash
# Builds the service link and command set once more with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang), runs their tests there, then fuzzes the
# reply reader for a fixed number of runs.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${FUZZ_RUNS:-200000}

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++-14 -DKRV_SANITIZE=ON -DKRV_FUZZ=ON >/dev/null
cmake --build build-sanitize --target protocol_test service_test commands_test tools_test \
    decode_reply_fuzz decode_reply_seeds
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
for suite in protocol_test service_test commands_test tools_test; do
    build-sanitize/$suite --gtest_brief=1
done

corpus=build-sanitize/fuzz-corpus
rm -rf "$corpus" && mkdir -p "$corpus"
build-sanitize/decode_reply_seeds "$corpus"
build-sanitize/decode_reply_fuzz -runs="$runs" -max_len=4096 -timeout=5 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus"

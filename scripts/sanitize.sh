#!/usr/bin/env bash
# Builds the service link, command set and tools once more with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs their tests there,
# then fuzzes the reply reader and the script bridge's call reader with
# libFuzzer for a fixed number of runs each.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${FUZZ_RUNS:-1000000}
suites=(protocol_test service_test commands_test tools_test)

# The two trees build side by side, so that neither one's serial steps
# (configuring, linking) leave a core idle.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKRV_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
# libFuzzer needs clang; clang 16 handles libstdc++'s std::expected once told
# that its concepts support is complete (it is, from clang 16 on).
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRV_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined" >/dev/null
cmake --build build-fuzz --target decode_reply_fuzz decode_reply_seeds bridge_call_fuzz \
    >build-fuzz/build.log 2>&1 &
fuzz_build=$!
cmake --build build-sanitize --target "${suites[@]}" kr-veltrio-ctl kr-veltrio-sim
fuzz_built=0
wait "$fuzz_build" || fuzz_built=$?
cat build-fuzz/build.log
[ "$fuzz_built" -eq 0 ] || exit "$fuzz_built"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The sanitizers name the functions of a stack trace through LLVM's symbolizer.
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-16
for suite in "${suites[@]}"; do
    build-sanitize/"$suite" --gtest_brief=1
done

# The fuzzer's whole output goes to build-fuzz/TARGET.log; shown are its
# start-up lines, its final statistics and any finding (the report, the stack
# trace, the input saved as build-fuzz/TARGET-crash-...), not the progress
# lines, the newly covered functions or the recommended dictionary.
# The two targets run side by side, one process each.
fuzz() { # fuzz TARGET CORPUS
    build-fuzz/"$1" -runs="$runs" -max_len=4096 -timeout=5 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix=build-fuzz/"$1"- "$2" >build-fuzz/"$1".log 2>&1
}
show() { # show TARGET
    awk '/^###### Recommended dictionary/ { dictionary = 1 }
        !dictionary && !/^#[0-9]+[[:space:]]/ && !/^[[:space:]]NEW_FUNC/
        /^###### End of recommended dictionary/ { dictionary = 0 }' build-fuzz/"$1".log
}
rm -rf build-fuzz/corpus && mkdir -p build-fuzz/corpus/reply
build-fuzz/decode_reply_seeds build-fuzz/corpus/reply
cp -r fuzz/bridge_call_seeds build-fuzz/corpus/bridge
fuzz decode_reply_fuzz build-fuzz/corpus/reply &
reply=$!
fuzz bridge_call_fuzz build-fuzz/corpus/bridge &
bridge=$!
status=0
wait "$reply" || status=$?
show decode_reply_fuzz
wait "$bridge" || status=$?
show bridge_call_fuzz
exit "$status"

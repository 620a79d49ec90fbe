#!/usr/bin/env bash
# Runs every test: a Release build, an address+undefined sanitizer build, the fuzz targets of
# every input channel for a bounded time, the threaded tests under ThreadSanitizer, and a
# 3-minute soak of kv2view against a kv2cam that injects faults. Each build
# lives in its own folder and is reused next time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

scripts/setup.sh build
(cd build && ctest -j "$jobs" --timeout 300)

scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKV2_ASAN=ON -DKV2_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -j "$jobs" --timeout 600)

# Every fuzz target for a bounded time (about 4 minutes in all; see scripts/fuzz.sh).
scripts/fuzz.sh

scripts/setup.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DKV2_TSAN=ON -DKV2_BENCH=OFF -DKV2_TSAN_ONLY_THREADED=ON
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j "$jobs" --timeout 600 -L threads)
# Three minutes of faults against the Release build: memory, recoveries and the exit.
scripts/soak.sh 180
echo "all tests passed"

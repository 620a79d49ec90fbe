#!/usr/bin/env bash
# Runs every test: a Release build, an address+undefined sanitizer build, the JPEG decoder's
# fuzz targets for a bounded time, and the threaded tests under ThreadSanitizer. Each build
# lives in its own folder and is reused next time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

scripts/setup.sh build
(cd build && ctest -j "$jobs" --timeout 300)

scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKV2_ASAN=ON -DKV2_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -j "$jobs" --timeout 600)

# The decoder's fuzz targets, for a bounded time each (FUZZ_SECONDS, default 60).
scripts/fuzz.sh

scripts/setup.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DKV2_TSAN=ON -DKV2_BENCH=OFF -DKV2_TSAN_ONLY_THREADED=ON
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j "$jobs" --timeout 600 -L threads)
echo "all tests passed"

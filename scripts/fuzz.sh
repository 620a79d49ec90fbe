#!/usr/bin/env bash
# Builds the codec's libFuzzer targets with clang under the address and undefined
# behaviour sanitizers (in build-fuzz) and runs each for a bounded time, starting from
# seed frames made at run time. Fails when a target finds a crash, a sanitizer report or
# a difference from the reference decoder; the input that did it is left in
# build-fuzz/fuzz-findings/.
# Usage: scripts/fuzz.sh            (FUZZ_SECONDS per target, default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKV2_FUZZ=ON -DKV2_ASAN=ON -DKV2_BENCH=OFF >/dev/null
fi
ninja -C "$build" -j "$jobs" fuzz_jpeg_decode fuzz_jpeg_header jpeg_fuzz_seeds

work=$build/fuzz-work
findings=$build/fuzz-findings
rm -rf "$work"
mkdir -p "$work/seeds" "$work/ppm" "$work/corpus-decode" "$work/corpus-header" "$findings"
"$build/tests/jpeg/jpeg_fuzz_seeds" "$work/seeds" "$work/ppm"
# Frames of other encoders: 4:2:0, other qualities and restart markers (not supported by
# the decoder, which must still stay in bounds). Skipped when cjpeg is not installed.
if command -v cjpeg >/dev/null; then
  for ppm in "$work"/ppm/*.ppm; do
    name=$(basename "$ppm" .ppm)
    cjpeg -sample 2x2 -quality 85 "$ppm" >"$work/seeds/cjpeg420_$name.jpg"
    cjpeg -sample 2x1 -quality 50 "$ppm" >"$work/seeds/cjpeg422_$name.jpg"
    cjpeg -sample 2x2 -quality 95 -restart 1B "$ppm" >"$work/seeds/cjpeg420rst_$name.jpg"
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in fuzz_jpeg_decode fuzz_jpeg_header; do
  corpus=$work/corpus-${target#fuzz_jpeg_}
  seeds=()
  [ "$target" = fuzz_jpeg_decode ] && seeds=("$work/seeds")
  echo "fuzz: $target for ${seconds}s"
  if ! "$build/tests/jpeg/$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -use_value_profile=1 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
      "$corpus" "${seeds[@]}" >"$work/$target.log" 2>&1; then
    tail -n 40 "$work/$target.log"
    echo "fuzz: $target FAILED; reproduce with $build/tests/jpeg/$target $findings/$target-*"
    status=1
  else
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$work/$target.log" | tail -n 2
  fi
done
[ "$status" -eq 0 ] && echo "fuzz: no findings"
exit "$status"

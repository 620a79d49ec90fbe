#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under the address and undefined behaviour
# sanitizers (in build-fuzz) and runs each for a bounded time, starting from seeds made at
# run time. Prints each target's executions and executions per second. Fails when a target
# finds a crash, a sanitizer report or a broken check; the input that did it is left in
# build-fuzz/fuzz-findings/.
# Usage: scripts/fuzz.sh [TARGET ...]   (default: every target in the table below)
#   FUZZ_SECONDS   seconds for every target (default: each target's own, from the table)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

# One line per target: test folder, name, seconds, longest input. A target's seeds come from
# its own FuzzSeeds() (tests/support/fuzz_support.h), written into its corpus at start; the
# codec's seeds come from jpeg_fuzz_seeds and cjpeg. To add a target: a kv2_fuzz() line in
# tests/<folder>/CMakeLists.txt and a line here.
table=(
  "jpeg         fuzz_jpeg_decode      60  8192"
  "jpeg         fuzz_jpeg_header      60  8192"
  "link         fuzz_stream_cut       15  300000"
  "audio        fuzz_audio_reply      12  2048"
  "camera       fuzz_settings_file    12  12000"
  "camera       fuzz_target_level      5  512"
  "control      fuzz_script_puts      12  4096"
  "platform/ui  fuzz_resource_script  12  16384"
  "platform/com fuzz_idl              12  16384"
  "platform/com fuzz_registry_file    10  8192"
  "record       fuzz_record_inputs    12  65536"
  "bridge       fuzz_bridge_request   12  40960"
)

selected=("$@")
rows=()
for row in "${table[@]}"; do
  read -r _ name _ _ <<<"$row"
  if [ ${#selected[@]} -eq 0 ] || [[ " ${selected[*]} " == *" $name "* ]]; then rows+=("$row"); fi
done
names=()
for row in "${rows[@]}"; do read -r _ name _ _ <<<"$row"; names+=("$name"); done

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKV2_FUZZ=ON -DKV2_ASAN=ON -DKV2_BENCH=OFF >/dev/null
fi
ninja -C "$build" -j "$jobs" "${names[@]}" jpeg_fuzz_seeds

work=$build/fuzz-work
findings=$build/fuzz-findings
rm -rf "$work"
mkdir -p "$work/seeds" "$work/ppm" "$work/root" "$findings"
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
# Files the targets write (settings files, the registry) stay in the work folder.
export KV2_ROOT=$PWD/$work/root KV2_REGISTRY_DIR=$PWD/$work/root
status=0
for row in "${rows[@]}"; do
  read -r folder target seconds maxlen <<<"$row"
  seconds=${FUZZ_SECONDS:-$seconds}
  corpus=$work/corpus-$target
  mkdir -p "$corpus"
  seeds=()
  [ "$target" = fuzz_jpeg_decode ] && seeds=("$work/seeds")
  log=$work/$target.log
  if ! KV2_FUZZ_SEEDS=$corpus "$build/tests/$folder/$target" -max_total_time="$seconds" -max_len="$maxlen" \
      -timeout=10 -use_value_profile=1 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: $target FAILED; reproduce with $build/tests/$folder/$target $findings/$target-*"
    status=1
  else
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    printf 'fuzz: %-22s %4ss  %10s executions  %7s exec/s  0 findings\n' "$target" "$seconds" "$runs" "$rate"
  fi
done
[ "$status" -eq 0 ] && echo "fuzz: no findings"
exit "$status"

#!/usr/bin/env bash
# Soak: kv2view headless, with video and audio, against a kv2cam that injects a fault picked
# at random every ~10 s (bad marker, drop, silence over 16 s, oversize, zero length, audio
# outage, dropped and short audio replies, refused connections). Everything stays on loopback.
# Prints the faults injected, the recoveries and the worst time from a fault to the next
# painted frame, frames arrived and painted, kv2view's RSS and threads at start and end, and
# its exit time. Fails when RSS grows more than 5% after a 30 s warm-up, a recovery takes
# over 17 s (a silence: 16 s and a reconnect), painting has not come back at the end, or
# the exit takes over 10.5 s.
# Usage: scripts/soak.sh [SECONDS]   (default 180; SOAK_SEED repeats a run's faults)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
every=10
seed=${SOAK_SEED:-$RANDOM}
build=${SOAK_BUILD:-build}
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
if [ -f "$build/build.ninja" ]; then
  cmake --build "$build" -j "$jobs" --target kv2cam kv2view vistrel >/dev/null
else
  scripts/setup.sh "$build" >/dev/null
fi

work=$(mktemp -d /tmp/kv2soak.XXXXXX)
cam=
view=
cleanup() {
  [ -n "$view" ] && kill "$view" 2>/dev/null || true
  [ -n "$cam" ] && kill "$cam" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -z "${SOAK_KEEP:-}" ] && rm -rf "$work"
  return 0
}
trap cleanup EXIT
export KV2_ROOT=$work/root KV2_REGISTRY_DIR=$work/registry SDL_AUDIODRIVER=dummy
mkdir -p "$KV2_ROOT" "$KV2_REGISTRY_DIR"
# Each output line with the time it came (bash's microsecond clock).
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

# The camera, on a free TCP port and a UDP port tried until one binds.
for attempt in 1 2 3 4 5; do
  audio=$(( 20000 + RANDOM % 30000 ))
  "$build/sim/kv2cam" --port 0 --audio-port "$audio" --fault-every "$every" --seed "$seed" --quiet \
    > >(stamp >"$work/cam.log") 2>"$work/cam.err" &
  cam=$!
  port=
  for _ in $(seq 50); do
    port=$(sed -n 's/.*kv2cam listening on [0-9.]* port \([0-9]*\).*/\1/p' "$work/cam.log" 2>/dev/null | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$cam" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] && break
  wait "$cam" 2>/dev/null || true
  cam=
done
if [ -z "$port" ]; then
  echo "soak: kv2cam did not start"; cat "$work/cam.err"; exit 1
fi

# The camera ID last: it runs to the end of the address.
address="http://127.0.0.1:$port/index.htm?Video=y&Audio=y&AudioPort=$audio&webcamID=soak"
start=$EPOCHREALTIME
"$build/host/kv2view" --headless --seconds "$seconds" "$address" > >(stamp >"$work/view.log") 2>"$work/view.err" &
view=$!
# RSS (kB) and threads of kv2view every 3 s: "seconds rss threads"; its end is seen within
# 0.1 s, which the exit time counts on.
polls=0
while kill -0 "$view" 2>/dev/null; do
  if [ $(( polls++ % 30 )) -eq 0 ] && [ -r "/proc/$view/status" ]; then
    awk -v t="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')" \
      '/^VmRSS:/ { r = $2 } /^Threads:/ { n = $2 } END { if (r) print t, r, n }' "/proc/$view/status" \
      >>"$work/samples" 2>/dev/null || true
  fi
  sleep 0.1
done
set +e
wait "$view"
status=$?
set -e
end=$EPOCHREALTIME
view=
kill "$cam" 2>/dev/null || true
wait "$cam" 2>/dev/null || true
cam=
sleep 0.2  # the stamping readers finish their files

awk -v start="$start" -v end="$end" -v seconds="$seconds" -v status="$status" -v seed="$seed" \
    -v samples="$work/samples" '
  BEGIN { nf = 0; ng = 0 }
  FILENAME ~ /cam.log$/ && $2 == "kv2cam:" && $3 == "fault" { ft[nf] = $1; fn[nf] = $4; nf++; next }
  FILENAME ~ /view.log$/ && $3 == "painted" && $6 == "gap" { ge[ng] = $1; gs[ng] = $1 - $8 / 1000; ng++; next }
  FILENAME ~ /view.log$/ && $2 == "status:" { laststatus = $3; next }
  FILENAME ~ /view.log$/ && $2 == "kv2view:" && $3 == "camera" { arrived = $5; painted = $7 }
  END {
    fail = 0
    worst = 0; worstname = "-"; recovered = 0
    for (i = 0; i < nf; i++) {
      # A gap belongs to the fault whose report came at most 0.1 s after the gap began (the
      # stream drop of a refusal can land a few ms before its report line is stamped), never
      # to the fault before it, which would add the 10 s between them to the recovery.
      until = (i + 1 < nf) ? ft[i + 1] - 0.1 : end
      r = -1
      for (g = 0; g < ng; g++) if (gs[g] >= ft[i] - 0.1 && gs[g] < until && ge[g] - ft[i] > r) r = ge[g] - ft[i]
      if (r < 0) r = 0  # painting went on: no gap of 0.5 s or more
      else recovered++
      per[fn[i]] = (fn[i] in per) ? per[fn[i]] : 0
      if (r > per[fn[i]]) per[fn[i]] = r
      count[fn[i]]++
      if (r > worst) { worst = r; worstname = fn[i] }
    }
    printf "soak: %d s, a fault every 10 s, seed %s\n", seconds, seed
    printf "soak: faults injected: %d (", nf
    sep = ""; for (n in count) { printf "%s%s %d, worst %.1f s", sep, n, count[n], per[n]; sep = "; " }
    printf ")\n"
    printf "soak: recoveries (painting stopped 0.5 s or more and came back): %d; worst fault-to-next-painted-frame %.1f s (%s)\n", recovered, worst, worstname
    printf "soak: frames arrived %s, painted %s\n", arrived, painted
    n = 0
    while ((getline line < samples) > 0) { split(line, f, " "); st[n] = f[1]; sr[n] = f[2]; sn[n] = f[3]; n++ }
    if (n == 0) { print "soak: FAIL: no samples of kv2view"; exit 1 }
    # "Start" is the first sample with the control running (its threads up), "end" the last
    # one, taken after Stop when the exit was quick; growth is the largest after the warm-up.
    first = 0
    for (i = 0; i < n; i++) if (st[i] >= 2) { first = i; break }
    warm = -1
    for (i = 0; i < n; i++) if (st[i] >= 30) { warm = i; break }
    if (warm < 0) warm = n - 1
    peak = sr[warm]
    for (i = warm; i < n; i++) if (sr[i] > peak) peak = sr[i]
    growth = (peak - sr[warm]) * 100 / sr[warm]
    printf "soak: RSS %d kB at start, %d kB after warm-up (%.0f s), peak after it %d kB (%+.1f%%), %d kB at end; threads %d at start, %d at end\n",
           sr[first], sr[warm], st[warm], peak, growth, sr[n - 1], sn[first], sn[n - 1]
    exitTime = end - start - seconds
    printf "soak: exit %.1f s after the %d s run (status %d)\n", exitTime, seconds, status
    if (status != 0) { print "soak: FAIL: kv2view exited with status " status; fail = 1 }
    if (growth > 5) { print "soak: FAIL: RSS grew more than 5% after the warm-up"; fail = 1 }
    if (worst > 17) { print "soak: FAIL: a recovery took over 17 s"; fail = 1 }
    if (exitTime > 10.5) { print "soak: FAIL: exit took over 10.5 s"; fail = 1 }
    # Unless the last fault came too near the end to be over, the link must be back.
    back = laststatus ~ /^fps=/ || laststatus == "Receiving"
    if (painted + 0 == 0 || (!back && (nf == 0 || ft[nf - 1] + 17 < start + seconds))) {
      print "soak: FAIL: painting did not come back (last status: " laststatus ")"; fail = 1
    }
    if (!fail) print "soak: passed"
    exit fail
  }' "$work/cam.log" "$work/view.log"

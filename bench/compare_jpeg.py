#!/usr/bin/env python3
"""Runs jpeg_bench and prints ours/libjpeg-turbo time ratios per picture kind.

usage: compare_jpeg.py [path/to/jpeg_bench] [extra benchmark arguments...]
A ratio below 1.0 means ours is faster.
"""
import json
import subprocess
import sys

exe = sys.argv[1] if len(sys.argv) > 1 else "build/bench/jpeg_bench"
args = [exe, "--benchmark_format=json", "--benchmark_repetitions=5",
        "--benchmark_report_aggregates_only=true"] + sys.argv[2:]
report = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)

times = {}  # (operation, which, kind) -> median real time
for b in report["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    op, which, kind = b["run_name"].split("/")
    times[(op, which, kind)] = b["cpu_time"]  # steadier than wall time on a shared machine

# ratio: against turbo's default decode; fast: against turbo with fast (replicated) chroma
# upsampling, the same chroma rule as ours; scalar: our portable pixel stage against the default.
print(f"{'operation':8} {'kind':18} {'ours us':>9} {'turbo us':>9} {'ratio':>6} {'fast':>6} {'scalar':>6}")
for (op, which, kind), ours in sorted(times.items()):
    if which != "Ours":
        continue
    theirs = times.get((op, "Turbo", kind))
    fast = times.get((op, "TurboFast", kind))
    scalar = times.get((op, "OursScalar", kind))
    if theirs is None:
        continue
    fast_text = f"{ours / fast:6.2f}" if fast else f"{'':6}"
    scalar_text = f"{scalar / theirs:6.2f}" if scalar else ""
    print(f"{op:8} {kind:18} {ours:9.0f} {theirs:9.0f} {ours / theirs:6.2f} {fast_text} {scalar_text}")

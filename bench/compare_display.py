#!/usr/bin/env python3
"""Runs display_bench and prints the display path of one frame against libjpeg-turbo's decode
of the same frame, the pieces of the path, and each filter (vector and portable kernels).

usage: compare_display.py [path/to/display_bench] [extra benchmark arguments...]
The display ratio is ours/turbo CPU time; the target is at most 2.0.
"""
import json
import subprocess
import sys

exe = sys.argv[1] if len(sys.argv) > 1 else "build/bench/display_bench"
args = [exe, "--benchmark_format=json", "--benchmark_repetitions=5",
        "--benchmark_report_aggregates_only=true"] + sys.argv[2:]
report = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)

times = {}  # (group, which, kind) -> median CPU time in microseconds
for b in report["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    group, which, kind = b["run_name"].split("/")
    times[(group, which, kind)] = b["cpu_time"]  # steadier than wall time on a shared machine

kinds = sorted({k for (_, _, k) in times})
for kind in kinds:
    ours = times.get(("Display", "Ours", kind))
    turbo = times.get(("Display", "Turbo", kind))
    print(f"display path {kind}")
    if ours and turbo:
        verdict = "ok" if ours / turbo <= 2.0 else "ABOVE TARGET"
        print(f"  ours {ours:8.0f} us   turbo {turbo:8.0f} us   ratio {ours / turbo:5.2f}  (target <= 2.00: {verdict})")
    for part in ("Decode", "Chain", "Paint"):
        t = times.get(("Part", part, kind))
        if t is not None:
            print(f"  {part.lower():8} {t:8.0f} us")
    print(f"  {'filter':26} {'us':>8} {'portable us':>12} {'speed-up':>9}")
    for (group, which, k), t in sorted(times.items()):
        if group != "Filter" or k != kind:
            continue
        scalar = times.get(("FilterScalar", which, k))
        extra = f" {scalar:12.0f} {scalar / t:9.1f}" if scalar else ""
        print(f"  {which:26} {t:8.0f}{extra}")

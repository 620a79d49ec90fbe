#!/usr/bin/env python3
"""Many cameras in one viewer: runs `kv2cam --cameras N` (its own process) and one headless
kv2view showing all N, and reports per camera the frames that arrived and were painted, the
viewer's CPU time per painted frame against libjpeg-turbo's decode of the same frames (measured
in the same run), its resident memory, and the cost of idle cameras (connected, sending nothing).

Usage: bench/compare_grid.py [BUILD-DIR] [--seconds S] [--counts 1,4,16] [--content pattern,photo]
                             [--frames FOLDER-OR-MJPEG]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def start_cameras(build, count, extra):
    cam = subprocess.Popen([os.path.join(build, "sim/kv2cam"), "--cameras", str(count), "--port", "0",
                            "--audio-port", "0", "--quiet"] + extra,
                           stdout=subprocess.PIPE, text=True)
    ports = []
    while len(ports) < count:
        line = cam.stdout.readline()
        if not line:
            raise RuntimeError("kv2cam ended before printing its ports")
        m = re.match(r"kv2cam listening on \S+ port (\d+)", line)
        if m:
            ports.append(int(m.group(1)))
    return cam, ports


def proc_figures(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    rss = int(fields[21]) * os.sysconf("SC_PAGE_SIZE")
    return cpu, rss


def threads_cpu(pid):
    """CPU seconds of the live threads, to the nanosecond (for short quiet windows)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # ended meanwhile
    return total / 1e9


def run_viewer(build, ports, seconds):
    addresses = [f"http://127.0.0.1:{p}/index.htm?Video=y&webcamID=g{i + 1}" for i, p in enumerate(ports)]
    view = subprocess.Popen([os.path.join(build, "host/kv2view"), "--headless", "--seconds", str(seconds)] + addresses,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    samples = []

    def sample():
        while view.poll() is None:
            try:
                samples.append(proc_figures(view.pid))
            except OSError:
                break
            time.sleep(0.5)

    sampler = threading.Thread(target=sample)
    sampler.start()
    output = view.communicate()[0]
    sampler.join()
    counts = [(int(a), int(p)) for a, p in re.findall(r"camera \d+: (\d+) arrived, (\d+) painted", output)]
    cpu = samples[-1][0] if samples else 0.0
    rss = max((s[1] for s in samples), default=0)
    return counts, cpu, rss


def measure(build, args, content, frames):
    extra = ["--frames", frames] if frames else []
    turbo = subprocess.run([os.path.join(build, "bench/turbo_frame_decode"), "640", "480", "1000"] + ([frames] if frames else []),
                           capture_output=True, text=True, check=True).stdout
    figures = dict(line.split() for line in turbo.splitlines() if len(line.split()) == 2)
    turbo_ms = float(figures["turbo_decode_ms_per_frame"])
    print(f"{content} frames: libjpeg-turbo decode of a 640x480 frame: {turbo_ms:.3f} ms CPU")
    for key, what in (("ours_decode_ms_per_frame", "our decode alone"),
                      ("ours_decode_filters_ms_per_frame", "our decode and the default picture filters")):
        if key in figures:
            ms = float(figures[key])
            print(f"  {what}, one thread: {ms:.3f} ms = {ms / turbo_ms:.2f}x")

    for count in [int(c) for c in args.counts.split(",")]:
        cam, ports = start_cameras(build, count, ["--size", "640x480", "--fps", "25"] + extra)
        try:
            counts, cpu, rss = run_viewer(build, ports, args.seconds)
        finally:
            cam.terminate()
            cam.wait()
        arrived = sum(a for a, _ in counts)
        painted = sum(p for _, p in counts)
        per_frame = cpu * 1000 / painted if painted else float("nan")
        print(f"  {count:2d} cameras: arrived {arrived}, painted {painted} "
              f"(per camera: {', '.join(f'{a}/{p}' for a, p in counts)}); "
              f"CPU {cpu:.2f} s = {per_frame:.3f} ms per painted frame = {per_frame / turbo_ms:.2f}x libjpeg-turbo; "
              f"RSS {rss / 1048576:.1f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--counts", default="1,4,16")
    parser.add_argument("--content", default="pattern,photo", help="pattern, photo or both")
    parser.add_argument("--frames", help="a folder of your own 640x480 JPEG files (real photographs) or an "
                        "MJPEG file of them, measured as a third kind of content (kv2cam --frames)")
    args = parser.parse_args()
    build = args.build

    # kv2cam's own test pattern (flat areas, cheap to decode) and photo-like frames (a real
    # scene's detail), each with libjpeg-turbo's decode of the same frames as the yardstick.
    photos = tempfile.mkdtemp(prefix="kv2grid-")
    try:
        subprocess.run([os.path.join(build, "bench/photo_frames"), photos, "8"], check=True)
        for content, frames in (("pattern", None), ("photo", photos)):
            if content not in args.content.split(","):
                continue
            measure(build, args, content, frames)
        if args.frames:
            measure(build, args, "own", args.frames)
    finally:
        shutil.rmtree(photos, ignore_errors=True)

    # Idle cameras: connected, silent after their first frame. Measured in the steady state,
    # from 4 s after the start (connected, first frame shown) to 14 s (before the link's 16 s
    # silence limit reconnects), so process start-up is not counted.
    for idle in (1, 16):
        cam, ports = start_cameras(build, idle, ["--size", "640x480", "--fps", "25", "--silence-at", "1:3600"])
        try:
            addresses = [f"http://127.0.0.1:{p}/index.htm?Video=y&webcamID=i{i + 1}" for i, p in enumerate(ports)]
            view = subprocess.Popen([os.path.join(build, "host/kv2view"), "--headless", "--seconds", "16"] + addresses,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(4)
            first = threads_cpu(view.pid)
            time.sleep(10)
            cpu = threads_cpu(view.pid) - first
            view.wait()
        finally:
            cam.terminate()
            cam.wait()
        print(f"{idle:2d} idle camera(s), steady state over 10 s: CPU {cpu:.4f} s = {cpu / 10 * 100:.3f}% of a core "
              f"in all, {cpu / 10 / idle * 100:.3f}% per camera (the window thread included)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

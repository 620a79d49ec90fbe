#!/usr/bin/env python3
"""Recordings against the wall clock, headless, through real processes: kv2cam (704x576 at
15 f/s with audio) and kv2view recording through its dialog at 10 f/s with audio.

 - sync: a recording of S seconds (START to STOP in the dialog): frames against rate x S,
   audio minus video duration, and the dialog's frame count against the file's; for this build
   and, with --old BUILD, for another build (the code before the change) in the same run.
 - size: the same minute with RecordFormat=mjpg against iyuv (file size per minute).
 - kill: a recording killed with SIGKILL at a random moment, then a start of the same camera:
   frames recovered over frames that were on disk at the kill, and the repair's line.

Usage: bench/compare_record.py [BUILD-DIR] [--old OLD-BUILD-DIR] [--seconds S] [--kills N]
"""
import argparse
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time


def start_camera(build):
    cam = subprocess.Popen([os.path.join(build, "sim/kv2cam"), "--port", "0", "--audio-port", "0", "--size", "704x576",
                            "--fps", "15"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    ports = {}
    while len(ports) < 2:
        line = cam.stdout.readline()
        if not line:
            raise RuntimeError("kv2cam ended before printing its ports")
        m = re.search(r"listening on \S+ port (\d+)", line)
        if m:
            ports["video"] = int(m.group(1))
        m = re.search(r"audio on \S+ port (\d+)", line) or re.search(r"UDP\D+(\d+)", line)
        if m:
            ports["audio"] = int(m.group(1))
    # Whatever it prints later is read and dropped, so it never waits on a full pipe.
    threading.Thread(target=lambda: [None for _ in cam.stdout], daemon=True).start()
    return cam, ports


def address(ports, camera_id, fmt=None):
    a = f"http://127.0.0.1:{ports['video']}/index.htm?Video=y&Audio=y&AudioPort={ports['audio']}&webcamID={camera_id}"
    return a + (f"&RecordFormat={fmt}" if fmt else "")


def env(root):
    e = dict(os.environ, KV2_ROOT=root, KV2_REGISTRY_DIR=os.path.join(root, "registry"))
    return e


def record_args(name, seconds):
    # --seconds is only a bound: the run is ended once the dialog's log has been read.
    return ["--headless", "--seconds", str(seconds + 60), "--call", "Start", "--wait", "2",
            "--dialog-check", "215=1", "--dialog-text", f"211=c:\\tmp\\webcam\\{name}", "--dialog-press", "202",
            "--dialog-wait", str(seconds), "--dialog-press", "204", "--dialog-wait", "2", "--dialog-read", "219",
            "--dialog-press", "201", "--call", "Record_html"]


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_type,nb_read_frames,nb_frames,duration", "-of", "default", path],
                         capture_output=True, text=True).stdout
    streams, cur = [], None
    for line in out.splitlines():
        if line == "[STREAM]":
            cur = {}
        elif line == "[/STREAM]":
            streams.append(cur)
        elif cur is not None and "=" in line:
            k, v = line.split("=", 1)
            cur[k] = v
    return streams


def audio_seconds(path):
    r = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-ac", "1", "-ar", "11025",
                        "pipe:1"], capture_output=True)
    return len(r.stdout) / 2 / 11025.0


def sync_run(build, ports, seconds, fmt, label):
    root = tempfile.mkdtemp(prefix="kv2_record_bench_")
    os.makedirs(os.path.join(root, "c/tmp/webcam"))
    name = f"sync_{fmt or 'iyuv'}.avi"
    start = time.monotonic()
    view = subprocess.Popen([os.path.join(build, "host/kv2view")] + record_args(name, seconds) +
                            [address(ports, "bench", fmt)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, env=env(root))
    output = ""
    for line in view.stdout:
        output += line
        if re.search(r"\d+ frame , \d+ sec ,\d+ bytes", line):
            view.send_signal(signal.SIGINT)  # the file is closed: Ctrl-C ends the viewer
    view.wait()
    path = os.path.join(root, "c/tmp/webcam", name)
    streams = probe(path) if os.path.exists(path) else []
    video = next((s for s in streams if s.get("codec_type") == "video"), {})
    frames = int(video.get("nb_read_frames", "0") or 0)
    audio = audio_seconds(path) if os.path.exists(path) else 0.0
    logged = re.findall(r"(\d+) frame , \d+ sec ,(\d+) bytes", output)
    size = os.path.getsize(path) if os.path.exists(path) else 0
    shutil.rmtree(root, ignore_errors=True)
    return {"label": label, "frames": frames, "expected": 10 * seconds, "video_s": frames / 10.0, "audio_s": audio,
            "logged": int(logged[-1][0]) if logged else -1, "bytes": size, "seconds": seconds,
            "wall": time.monotonic() - start}


def frames_on_disk(path):
    with open(path, "rb") as f:
        b = f.read()
    at = b.find(b"movi")
    if at < 0:
        return 0
    at += 4
    frames = 0
    while at + 8 <= len(b):
        size = struct.unpack("<I", b[at + 4:at + 8])[0]
        if at + 8 + size > len(b):
            break
        if b[at:at + 4] == b"00dc":
            frames += 1
        at += 8 + size + (size & 1)
    return frames


def kill_run(build, ports, rng):
    root = tempfile.mkdtemp(prefix="kv2_record_kill_")
    os.makedirs(os.path.join(root, "c/tmp/webcam"))
    path = os.path.join(root, "c/tmp/webcam/killed.avi")
    view = subprocess.Popen([os.path.join(build, "host/kv2view")] + record_args("killed.avi", 60) +
                            [address(ports, "killme")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=env(root))
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not (os.path.exists(path) and os.path.getsize(path) > 100000):
        time.sleep(0.05)
    time.sleep(rng.uniform(1.0, 8.0))
    view.send_signal(signal.SIGKILL)
    view.wait()
    flushed = frames_on_disk(path)
    r = subprocess.run([os.path.join(build, "host/kv2view"), "--headless", "--seconds", "3",
                        address(ports, "killme")], capture_output=True, text=True, env=env(root))
    line = next((l for l in (r.stdout + r.stderr).splitlines() if "repaired" in l), "")
    video = next((s for s in probe(path) if s.get("codec_type") == "video"), {})
    shutil.rmtree(root, ignore_errors=True)
    return flushed, int(video.get("nb_frames", "0") if video.get("nb_frames", "N/A") != "N/A" else -1), \
        int(video.get("nb_read_frames", "0") or 0), line


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default="build")
    p.add_argument("--old", help="a build of the code before the change, run the same way")
    p.add_argument("--seconds", type=int, default=60)
    p.add_argument("--kills", type=int, default=3)
    a = p.parse_args()
    cam, ports = start_camera(a.build)
    try:
        runs = []
        if a.old:
            runs.append(sync_run(a.old, ports, a.seconds, None, "before (iyuv)"))
        runs.append(sync_run(a.build, ports, a.seconds, None, "after (iyuv)"))
        runs.append(sync_run(a.build, ports, a.seconds, "mjpg", "after (mjpg)"))
        print(f"{a.seconds} s at 10 f/s from a 704x576 15 f/s camera with audio:")
        print(f"{'run':16} {'frames':>7} {'R x T':>6} {'video s':>8} {'audio s':>8} {'A - V s':>8} {'dialog':>7} {'MB/min':>8}")
        for r in runs:
            print(f"{r['label']:16} {r['frames']:7d} {r['expected']:6d} {r['video_s']:8.2f} {r['audio_s']:8.2f} "
                  f"{r['audio_s'] - r['video_s']:8.2f} {r['logged']:7d} {r['bytes'] / 1e6 * 60 / r['seconds']:8.1f}")
        iyuv = next(r for r in runs if r["label"] == "after (iyuv)")
        mjpg = next(r for r in runs if r["label"] == "after (mjpg)")
        if mjpg["bytes"]:
            print(f"mjpg / iyuv file size: {mjpg['bytes'] / iyuv['bytes']:.3f}")
        rng = random.Random(int(os.environ.get("SEED", "1")))
        for _ in range(a.kills):
            flushed, header, read, line = kill_run(a.build, ports, rng)
            print(f"kill: {read} of {flushed} flushed frames recovered (header {header}); {line.strip()}")
    finally:
        cam.send_signal(signal.SIGINT)
        try:
            cam.wait(5)
        except subprocess.TimeoutExpired:
            cam.kill()


if __name__ == "__main__":
    sys.exit(main())

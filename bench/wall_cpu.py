#!/usr/bin/python3
"""Figures of kv2bridge's camera wall, on loopback: the page's first picture time (one camera,
whose tile plays stream.mjpg, and sixteen, whose tiles fetch frame.jpg), and the CPU that
Chromium spends to show sixteen cameras on the wall against kv2view's for the same sixteen
cameras, one after the other in the same run. CPU is per frame shown, since the wall shows at
most ten frames a second per camera and kv2view every frame.

Usage: bench/wall_cpu.py BUILD-DIR [SECONDS]
Needs chromium, chromium-driver and python3-selenium (python is /usr/bin/python3).
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

BUILD = os.path.abspath(sys.argv[1])
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 20
WORK = tempfile.mkdtemp(prefix="kv2-wall-cpu-")
TICKS = os.sysconf("SC_CLK_TCK")
processes = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICKS
        except (OSError, IndexError):
            pass
    return total


def descendants(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    for line in out.split("\n"):
        if line.strip():
            p, pp = map(int, line.split())
            children.setdefault(pp, []).append(p)
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def browser():
    o = webdriver.ChromeOptions()
    for a in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--window-size=1600,1000"):
        o.add_argument(a)
    o.add_argument("--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=WORK))
    o.binary_location = shutil.which("chromium")
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=o)


FIRST_PICTURE = """
const done = arguments[arguments.length - 1];
const t0 = performance.timeOrigin;
(function look() {
  for (const img of document.querySelectorAll('[data-camera] img'))
    if (img.complete && img.naturalWidth) return done(performance.now());
  requestAnimationFrame(look);
})();
"""

COUNT_FRAMES = """
window.kv2Shown = 0;
for (const img of document.querySelectorAll('[data-camera] img')) img.addEventListener('load', () => window.kv2Shown++);
"""


def first_picture_ms(url):
    d = browser()
    try:
        d.set_script_timeout(20)
        d.get(url)
        return d.execute_async_script(FIRST_PICTURE)
    finally:
        d.quit()


def main():
    cams = []
    for i in range(16):
        port, audio = free_port(), free_port()
        p = subprocess.Popen([os.path.join(BUILD, "sim", "kv2cam"), "--port", str(port), "--audio-port", str(audio),
                              "--size", "640x480", "--fps", "25", "--quiet", "--name", "cam%d" % (i + 1)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(p)
        cams.append("http://127.0.0.1:%d/index.htm?Video=y&webcamID=cam%d" % (port, i + 1))
    time.sleep(1)

    # kv2view alone with the sixteen cameras.
    listing = os.path.join(WORK, "cameras")
    with open(listing, "w") as f:
        f.write("\n".join(cams) + "\n")
    env = dict(os.environ, KV2_ROOT=os.path.join(WORK, "root"), KV2_REGISTRY_DIR=os.path.join(WORK, "registry"))
    view = subprocess.Popen([os.path.join(BUILD, "host", "kv2view"), "--headless", "--seconds", str(SECONDS + 5),
                             "--cameras", listing], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    time.sleep(5)
    c0 = cpu_seconds([view.pid])
    time.sleep(SECONDS)
    c1 = cpu_seconds([view.pid])
    out, _ = view.communicate(timeout=60)
    painted = sum(int(m) for m in re.findall(r"(\d+) painted", out))
    view_cpu = c1 - c0
    # Painted counts cover the whole run (SECONDS + 5 s); the rate is taken per second of it.
    view_fps = painted / (SECONDS + 5)
    print("kv2view, 16 cameras: %.0f%% of a core, %.1f frames painted a second, %.2f ms CPU per frame"
          % (100 * view_cpu / SECONDS, view_fps, 1000 * view_cpu / max(1, view_fps * SECONDS)))

    port = free_port()
    bridge = subprocess.Popen([os.path.join(BUILD, "bridge", "kv2bridge"), "--listen", "127.0.0.1:%d" % port]
                              + ["cam%d=%s" % (i + 1, c) for i, c in enumerate(cams)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(bridge)
    time.sleep(2)
    url = "http://127.0.0.1:%d/" % port
    print("first picture, 16 cameras (tiles fetch frame.jpg): %.0f ms from navigation" % first_picture_ms(url))

    d = browser()
    try:
        d.get(url)
        time.sleep(5)
        d.execute_script(COUNT_FRAMES)
        pids = descendants(d.service.process.pid)
        b0, g0 = cpu_seconds(pids), cpu_seconds([bridge.pid])
        time.sleep(SECONDS)
        b1, g1 = cpu_seconds(pids), cpu_seconds([bridge.pid])
        shown = d.execute_script("return window.kv2Shown")
    finally:
        d.quit()
    print("Chromium, 16 cameras on the wall: %.0f%% of a core, %.1f frames shown a second, %.2f ms CPU per frame"
          % (100 * (b1 - b0) / SECONDS, shown / SECONDS, 1000 * (b1 - b0) / max(1, shown)))
    print("kv2bridge meanwhile: %.0f%% of a core" % (100 * (g1 - g0) / SECONDS))
    stop(bridge)

    # One camera: its tile plays the stream.
    bridge = subprocess.Popen([os.path.join(BUILD, "bridge", "kv2bridge"), "--listen", "127.0.0.1:%d" % port,
                               "cam1=" + cams[0]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(bridge)
    time.sleep(2)
    print("first picture, 1 camera (tile plays stream.mjpg): %.0f ms from navigation" % first_picture_ms(url))


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()


try:
    main()
finally:
    for p in processes:
        stop(p)
    shutil.rmtree(WORK, ignore_errors=True)

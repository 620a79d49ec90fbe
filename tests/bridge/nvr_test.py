#!/usr/bin/python3
"""An existing NVR on top of kv2bridge: Motion (Debian's motion package) reads two cameras'
stream.mjpg from kv2bridge on loopback, one with a moving test pattern and one that shows the
same still picture all the time. Motion must detect the moving one, record a movie of it that
ffprobe reads back, save its picture of the event, and stay quiet about the still one.

Usage: nvr_test.py BUILD-DIR
Exits 0 when every check held, 1 otherwise, 77 (skipped) when motion or ffmpeg is missing.
"""
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
MOTION = shutil.which("motion")
if not MOTION or not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
    print("SKIP: motion or ffmpeg is not installed")
    sys.exit(SKIP)

BUILD = os.path.abspath(sys.argv[1])
WORK = tempfile.mkdtemp(prefix="kv2bridge-nvr-")
failures = []
processes = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            if condition():
                return True
        except Exception:
            pass
        time.sleep(0.1)
    return False


def start(args, **kwargs):
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
    processes.append(p)
    return p


def stop(p, sig=signal.SIGTERM, wait=10):
    if p.poll() is None:
        p.send_signal(sig)
        try:
            p.wait(wait)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def camera(extra):
    port, audio = free_port(), free_port()
    start([os.path.join(BUILD, "sim", "kv2cam"), "--port", str(port), "--audio-port", str(audio),
           "--size", "320x240", "--fps", "15", "--quiet"] + extra)
    wait_until(lambda: socket.create_connection(("127.0.0.1", port), timeout=1).close() or True, 10)
    return port


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_name,width,height,nb_read_frames", "-of", "default=nw=1", path],
                         capture_output=True, text=True, timeout=60).stdout
    return dict(line.split("=", 1) for line in out.split() if "=" in line)


def main():
    still = os.path.join(WORK, "stillframes")
    os.makedirs(still)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=1", "-frames:v", "1",
                    os.path.join(still, "0001.jpg")], check=True, timeout=60)
    moving_port = camera([])
    still_port = camera(["--frames", still])
    bridge_port = free_port()
    base = "http://127.0.0.1:%d" % bridge_port
    start([os.path.join(BUILD, "bridge", "kv2bridge"), "--listen", "127.0.0.1:%d" % bridge_port,
           "moving=http://127.0.0.1:%d/index.htm" % moving_port, "still=http://127.0.0.1:%d/index.htm" % still_port])
    check(wait_until(lambda: b'"state": "live"' in urllib.request.urlopen(base + "/cameras", timeout=2).read()
                     and urllib.request.urlopen(base + "/cameras", timeout=2).read().count(b'"live"') == 2, 15),
          "kv2bridge serves both cameras")

    events = os.path.join(WORK, "events.txt")
    common = ("width 320\nheight 240\nframerate 15\nthreshold 300\nevent_gap 3\npre_capture 2\npost_capture 5\n"
              "movie_output on\nmovie_codec mkv\npicture_output first\n"
              "on_event_start /bin/sh -c 'echo start %%t >> %s'\n"
              "on_movie_end /bin/sh -c 'echo movie %%t %%f >> %s'\n" % (events, events))
    for number, name in ((1, "moving"), (2, "still")):
        os.makedirs(os.path.join(WORK, name))
        with open(os.path.join(WORK, "camera%d.conf" % number), "w") as f:
            f.write("camera_id %d\ncamera_name %s\nnetcam_url %s/cam/%s/stream.mjpg\ntarget_dir %s\n%s"
                    % (number, name, base, name, os.path.join(WORK, name), common))
    with open(os.path.join(WORK, "motion.conf"), "w") as f:
        f.write("daemon off\nsetup_mode off\nlog_level 6\nlog_file %s\npid_file %s\nwebcontrol_port 0\n"
                "stream_port 0\ncamera %s\ncamera %s\n"
                % (os.path.join(WORK, "motion.log"), os.path.join(WORK, "motion.pid"),
                   os.path.join(WORK, "camera1.conf"), os.path.join(WORK, "camera2.conf")))
    motion = start([MOTION, "-n", "-c", os.path.join(WORK, "motion.conf")])
    # Motion learns the scene for a few seconds, then the moving picture starts an event; let
    # it record for a while before Motion is asked to end (which closes the movie).
    started = wait_until(lambda: "start 1" in open(events).read(), 30)
    check(started, "Motion detects the moving picture (an event starts on camera 1)")
    if started:
        time.sleep(6)
    stop(motion, signal.SIGINT, 20)

    movies = sorted(glob.glob(os.path.join(WORK, "moving", "*.mkv")))
    check(len(movies) >= 1, "Motion recorded a movie of the moving camera: %s" % [os.path.basename(m) for m in movies])
    if movies:
        info = probe(movies[0])
        check(info.get("width") == "320" and info.get("height") == "240" and int(info.get("nb_read_frames", 0)) >= 45,
              "ffprobe reads the movie back: %s" % info)
    pictures = glob.glob(os.path.join(WORK, "moving", "*.jpg"))
    check(len(pictures) >= 1, "Motion saved its picture of the event")
    if pictures:
        with open(pictures[0], "rb") as f:
            check(f.read(2) == b"\xff\xd8", "the picture is a JPEG")
    check("start 2" not in open(events).read() and not glob.glob(os.path.join(WORK, "still", "*.mkv")),
          "the still camera starts no event")
    log = open(os.path.join(WORK, "motion.log")).read()
    check(log.count("connected") >= 2, "Motion connected to both cameras through the bridge")


try:
    main()
except Exception as e:
    check(False, "unexpected: %r" % e)
finally:
    for p in reversed(processes):
        stop(p)
    if failures and os.path.exists(os.path.join(WORK, "motion.log")):
        print(open(os.path.join(WORK, "motion.log")).read()[-3000:])
    shutil.rmtree(WORK, ignore_errors=True)
print("%d failed" % len(failures) if failures else "all passed")
sys.exit(1 if failures else 0)

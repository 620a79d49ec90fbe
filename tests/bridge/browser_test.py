#!/usr/bin/python3
"""kv2bridge's camera wall in a real browser (Chromium through chromedriver), against kv2bridge
and kv2cam on loopback: the wall lists every camera with a live picture, the single view moves
the camera, saves a snapshot, plays the sound and shows the adjusted picture, a camera that
goes away stops looking live, the page recovers from a bridge restart, a phone's width needs
no sideways scrolling, and with --token the page asks for the token and then works.

Usage: browser_test.py BUILD-DIR [--shots DIR]
Exits 0 when every check held, 1 otherwise, 77 (skipped) when Chromium, chromedriver or
Selenium is missing. --shots keeps screenshots of the wall and the single view in DIR.
"""
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
if not (os.path.exists(CHROMIUM) and os.path.exists(DRIVER)):
    print("SKIP: chromium or chromedriver is not installed")
    sys.exit(SKIP)
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    print("SKIP: python3-selenium is not installed")
    sys.exit(SKIP)

BUILD = os.path.abspath(sys.argv[1])
SHOTS = sys.argv[sys.argv.index("--shots") + 1] if "--shots" in sys.argv else None
KV2CAM = os.path.join(BUILD, "sim", "kv2cam")
KV2BRIDGE = os.path.join(BUILD, "bridge", "kv2bridge")
WORK = tempfile.mkdtemp(prefix="kv2bridge-browser-")
TOKEN = "br0wser-t0ken"

failures = []
processes = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_until(condition, seconds, step=0.1):
    until = time.monotonic() + seconds
    while True:
        try:
            value = condition()
        except Exception:  # the page or a process is not there yet
            value = None
        if value:
            return value
        if time.monotonic() > until:
            return value
        time.sleep(step)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_camera(log):
    """One kv2cam on free loopback ports, logging its requests; returns (process, port, audio port)."""
    port, audio = free_port(), free_port()
    p = subprocess.Popen([KV2CAM, "--port", str(port), "--audio-port", str(audio), "--size", "320x240", "--fps", "15",
                          "--audio-source", "tone", "--log", log, "--quiet"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(p)
    wait_until(lambda: socket.create_connection(("127.0.0.1", port), timeout=1).close() or True, 10)
    return p, port, audio


def start_bridge(port, cameras, token=None):
    args = [KV2BRIDGE, "--listen", "127.0.0.1:%d" % port] + cameras
    if token:
        args += ["--token", token]
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=open(os.path.join(WORK, "bridge.log"), "a"))
    processes.append(p)
    wait_until(lambda: urllib.request.urlopen("http://127.0.0.1:%d/health" % port, timeout=1).status == 200, 10)
    return p


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def browser(phone=False):
    o = webdriver.ChromeOptions()
    for a in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--autoplay-policy=no-user-gesture-required", "--window-size=1280,900"):
        o.add_argument(a)
    o.add_argument("--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=WORK))
    o.binary_location = CHROMIUM
    d = webdriver.Chrome(service=Service(DRIVER), options=o)
    d.set_script_timeout(20)
    if phone:
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                          {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
    return d


def states(d):
    return d.execute_script(
        "const r = {}; for (const e of document.querySelectorAll('[data-camera]')) r[e.dataset.camera] = e.dataset.state;"
        " return r;")


# A digest of what a camera's picture shows now (drawn into a canvas), or None before it shows one.
PICTURE = """
const img = document.querySelector('[data-camera="' + arguments[0] + '"] img');
if (!img || !img.complete || !img.naturalWidth) return null;
const c = document.createElement('canvas');
c.width = img.naturalWidth; c.height = img.naturalHeight;
const g = c.getContext('2d');
g.drawImage(img, 0, 0);
return c.toDataURL('image/png');
"""


def picture(d, name):
    data = d.execute_script(PICTURE, name)
    return hashlib.sha1(data.encode()).hexdigest() if data else None


def pictures_live(d, names, tries=3):
    """Two reads of every picture a second apart differ (within a few tries: a loaded machine
    may hold one picture back for a moment)."""
    live = {n: False for n in names}
    for _ in range(tries):
        first = {n: wait_until(lambda: picture(d, n), 10) for n in names if not live[n]}
        time.sleep(1.0)
        for n, digest in first.items():
            live[n] = digest is not None and picture(d, n) not in (None, digest)
        if all(live.values()):
            break
    return live


def shot(d, name):
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        d.save_screenshot(os.path.join(SHOTS, name))


def get_status(url, headers=None):
    try:
        return urllib.request.urlopen(urllib.request.Request(url, headers=headers or {}), timeout=5).status
    except urllib.error.HTTPError as e:
        return e.code


def cameras_json(url):
    import json
    return json.loads(urllib.request.urlopen(url + "/cameras", timeout=5).read())["cameras"]


def main():
    names = ["door", "yard", "garage", "porch"]
    door_log = os.path.join(WORK, "door.log")
    door_cam, door_port, door_audio = start_camera(door_log)
    cameras = ["door=http://127.0.0.1:%d/index.htm?Audio=y&AudioPort=%d" % (door_port, door_audio)]
    for name in names[1:]:
        _, port, audio = start_camera(os.path.join(WORK, name + ".log"))
        cameras.append("%s=http://127.0.0.1:%d/index.htm?AudioPort=%d" % (name, port, audio))
    port = free_port()
    url = "http://127.0.0.1:%d" % port
    bridge = start_bridge(port, cameras)
    downloads = os.path.join(WORK, "downloads")
    os.makedirs(downloads)

    d = browser()
    try:
        d.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        started = time.monotonic()
        d.get(url + "/")
        first = wait_until(lambda: any(picture(d, n) for n in names), 10)
        check(first, "a first picture shows (%.0f ms after the page was asked for)" % ((time.monotonic() - started) * 1000))
        check(wait_until(lambda: sorted(states(d)) == sorted(names), 10), "the wall lists every camera: %s" % states(d))
        check(wait_until(lambda: set(states(d).values()) == {"live"}, 10), "every camera is live: %s" % states(d))
        live = pictures_live(d, names)
        check(all(live.values()), "every picture is live (two reads a second apart differ): %s" % live)
        check(d.execute_script("return document.documentElement.scrollWidth <= document.documentElement.clientWidth"),
              "the wall needs no sideways scrolling")
        shot(d, "wall.png")

        # The single view of door.
        d.find_element(By.CSS_SELECTOR, '[data-camera="door"]').click()
        check(wait_until(lambda: d.find_element(By.CSS_SELECTOR, "[data-controls]").is_displayed(), 5),
              "a click on a camera opens its single view")
        check(wait_until(lambda: re.match(r"\d+ \(default \d+\)",
                                          d.find_element(By.CSS_SELECTOR, "[data-ev-value]").text), 5),
              "the EV level is read from the camera: %r" % d.find_element(By.CSS_SELECTOR, "[data-ev-value]").text)
        before = open(door_log).read().count("Motor-left")
        d.find_element(By.CSS_SELECTOR, '[data-ptz="left"]').click()
        check(wait_until(lambda: open(door_log).read().count("Motor-left") > before, 5),
              "a click on data-ptz=left puts Motor-left in kv2cam's log")
        check(wait_until(lambda: "sent" in d.find_element(By.CSS_SELECTOR, "[data-message]").text, 5),
              "the page says the command was sent")
        live = pictures_live(d, ["door"])
        check(live["door"], "the single view's picture is live")
        shot(d, "single.png")

        d.find_element(By.CSS_SELECTOR, "[data-snapshot]").click()
        saved = wait_until(lambda: [f for f in os.listdir(downloads) if f.endswith(".jpg")], 10)
        check(saved and re.fullmatch(r"door-\d{8}-\d{6}\.jpg", saved[0]) is not None,
              "the snapshot downloads frame.jpg named by camera and time: %s" % saved)
        if saved:
            with open(os.path.join(downloads, saved[0]), "rb") as f:
                check(f.read(2) == b"\xff\xd8", "the snapshot is a JPEG")

        d.find_element(By.CSS_SELECTOR, "[data-sound]").click()
        check(wait_until(lambda: next(c for c in cameras_json(url) if c["name"] == "door")["viewers"] >= 2, 5),
              "sound: play opens the camera's audio.wav")
        d.find_element(By.CSS_SELECTOR, "[data-sound]").click()
        check(wait_until(lambda: next(c for c in cameras_json(url) if c["name"] == "door")["viewers"] == 1, 15),
              "sound: stop closes it")

        d.find_element(By.CSS_SELECTOR, "[data-adjusted]").click()
        check(wait_until(lambda: "adjust=1" in d.execute_script(
            "return document.querySelector('[data-camera=\"door\"] img').src"), 5), "adjusted shows the adjusted stream")
        check(pictures_live(d, ["door"])["door"], "the adjusted picture is live")

        # Back to the wall; one camera goes away.
        d.find_element(By.CSS_SELECTOR, "[data-back]").click()
        stop(door_cam)
        gone_at = time.monotonic()
        check(wait_until(lambda: states(d)["door"] != "live", 6) and time.monotonic() - gone_at < 5.0,
              "stopping one kv2cam turns its data-state non-live within 5 s: %s" % states(d))
        others = {n: s for n, s in states(d).items() if n != "door"}
        check(set(others.values()) == {"live"}, "only that camera: %s" % others)
        time.sleep(1.5)
        check("no picture for" in d.find_element(By.CSS_SELECTOR, '[data-camera="door"] .age').text,
              "its tile says how long it has had no picture")
        shot(d, "wall-camera-gone.png")

        # The bridge restarts: the page picks everything up by itself.
        stop(bridge)
        time.sleep(2.5)
        check(set(states(d).values()) == {"stale"}, "while the bridge is gone, no picture passes for live: %s" % states(d))
        bridge = start_bridge(port, cameras)
        check(wait_until(lambda: all(states(d)[n] == "live" for n in names[1:]), 15),
              "after the bridge restarts the page is live again: %s" % states(d))
        live = pictures_live(d, names[1:])
        check(all(live.values()), "and its pictures move: %s" % live)
        check(d.get_cookies() == [], "no cookie")
    finally:
        d.quit()

    # A phone's width.
    d = browser(phone=True)
    try:
        d.get(url + "/")
        check(wait_until(lambda: sorted(states(d)) == sorted(names), 10), "phone: every camera is on the page")
        widths = d.execute_script("return [document.documentElement.scrollWidth, document.documentElement.clientWidth,"
                                  " Math.max(...[...document.querySelectorAll('[data-camera]')].map(e =>"
                                  " e.getBoundingClientRect().right))]")
        check(widths[1] == 390 and widths[0] <= widths[1] and widths[2] <= widths[1],
              "phone: every camera shows without horizontal scrolling %s" % widths)
        shot(d, "phone.png")
    finally:
        d.quit()

    # With a token.
    stop(bridge)
    bridge = start_bridge(port, cameras, TOKEN)
    d = browser()
    try:
        d.get(url + "/")
        form = wait_until(lambda: d.find_element(By.CSS_SELECTOR, "[data-token-form]").is_displayed(), 10)
        check(form, "with --token the page asks for it")
        d.find_element(By.CSS_SELECTOR, "[data-token-input]").send_keys(TOKEN)
        d.find_element(By.CSS_SELECTOR, "[data-token-form] button").click()
        check(wait_until(lambda: all(states(d).get(n) == "live" for n in names[1:]), 10),
              "then it works: %s" % states(d))
        live = pictures_live(d, names[1:])
        check(all(live.values()), "with live pictures: %s" % live)
        check(get_status(url + "/cameras") == 401, "a request without the token gets 401")
        d.refresh()
        check(wait_until(lambda: all(states(d).get(n) == "live" for n in names[1:]), 10)
              and not d.find_element(By.CSS_SELECTOR, "[data-token-form]").is_displayed(),
              "it asks once: a reload in the same tab keeps the token")
        check(d.get_cookies() == [], "no cookie")
        shot(d, "token.png")
    finally:
        d.quit()


try:
    main()
except Exception as e:  # a failure of the harness is a failure of the test
    check(False, "unexpected: %r" % e)
finally:
    for p in processes:
        stop(p)
    shutil.rmtree(WORK, ignore_errors=True)
print("%d failed" % len(failures) if failures else "all passed")
sys.exit(1 if failures else 0)

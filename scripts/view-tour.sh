#!/bin/bash
# A person's tour of kv2view in a real GTK window on an X server of its own (Xvfb): the
# window as it opens, resized, full screen (F11) and back, the Add dialog filled in, the new
# camera in the grid, a double click showing it alone and another bringing the grid back.
# Saves a screenshot of the screen after each step in OUT (default ./view-tour) and prints the
# window's size at each; the cameras are a simulated one and a kv2cam on 127.0.0.1:18080.
# Needs xvfb-run, xdotool and ImageMagick's import (scripts/setup.sh installs them).
# Usage: scripts/view-tour.sh [BUILD] [OUT]
set -euo pipefail
if [ -z "${KV2_TOUR_INSIDE:-}" ]; then
  build=$(cd "${1:-build}" && pwd)
  out=$(mkdir -p "${2:-view-tour}" && cd "${2:-view-tour}" && pwd)
  KV2_TOUR_INSIDE=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$out"
fi
B=$1
O=$2
export XDG_CONFIG_HOME=$O/config KV2_ROOT=$O/root NO_AT_BRIDGE=1 GDK_SCALE=1
rm -rf "$O/config" "$O/root" "$O"/*.png
"$B/sim/kv2cam" --port 18080 --audio-port 18081 --size 704x576 --fps 10 --seconds 60 >"$O/camera.log" 2>&1 &
camera=$!
"$B/host/kv2view" --seconds 45 >"$O/kv2view.log" 2>&1 &
view=$!
sleep 4
W=$(xdotool search --name '^vistrel' | head -1)
size() { xdotool getwindowgeometry "$W" | sed -n 's/.*Geometry: //p'; }
shot() { import -window root "$O/$1.png"; echo "$1: window $(size)"; }
shot 1-start
xdotool windowsize "$W" 1000 800; sleep 1.5
shot 2-resized
xdotool windowfocus "$W"; xdotool mousemove --window "$W" 300 300 click 1; xdotool key F11; sleep 1.5
shot 3-full-screen
xdotool key F11; sleep 1.5
shot 4-back
# The Add button: the bottom row's first.
height=$(size | cut -dx -f2)
xdotool mousemove --window "$W" 40 $((height - 15)) click 1; sleep 1.5
xdotool type --delay 20 'porch'; xdotool key Tab
xdotool type --delay 20 'http://127.0.0.1:18080/index.htm?Video=y&webcamID=porch'; xdotool key Tab Tab Tab
xdotool type --delay 20 'admin'; xdotool key Tab
xdotool type --delay 20 'hunter2'
sleep 0.5
shot 5-add-dialog
xdotool key Return; sleep 4
shot 6-added
xdotool mousemove --window "$W" 700 300 click --repeat 2 --delay 80 1; sleep 1.5
shot 7-alone
xdotool mousemove --window "$W" 500 300 click --repeat 2 --delay 80 1; sleep 1.5
shot 8-grid-again
kill -INT "$view"; wait "$view" && echo "kv2view ended well"
kill "$camera" 2>/dev/null || true
wait "$camera" 2>/dev/null || true
echo "kept cameras ($(stat -c %a "$O/config/vistrel/cameras")): $(grep -vc "^#" "$O/config/vistrel/cameras") camera(s)"

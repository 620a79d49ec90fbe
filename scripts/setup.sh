#!/usr/bin/env bash
# Installs what vistrel needs (only what is missing), then configures and builds.
# Usage: scripts/setup.sh [BUILD-DIR [CMAKE-OPTIONS...]]   (default build dir: build, Release)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libxtst-dev xvfb xauth libsdl2-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  libfreetype-dev fonts-dejavu-core fonts-wqy-microhei libturbojpeg0-dev libjpeg-turbo-progs
  sox libsox-fmt-all imagemagick xdg-utils espeak-ng xdotool
  libmicrohttpd-dev curl prometheus chromium chromium-driver python3-selenium motion
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build=${1:-build}
shift || true
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
fi
cmake --build "$build" -j "$(nproc)"

#!/usr/bin/env bash
# Sets up and builds, then runs kv2view. Without a page address it views the embedded
# simulated camera; with no display it runs headless and prints the status texts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build >&2
exec build/host/kv2view "$@"

#!/usr/bin/env bash
# Renders every screen of the application window into docs/screenshots/
# under a virtual X display, with loopback servers standing in for the
# backend and an in-memory keyring (nothing touches the user's own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVANE_BUILD_DIR:-$root/build}
out=${1:-$root/docs/screenshots}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVANE_WERROR=ON >/dev/null
cmake --build "$build" --target halvane_screenshots

export HALVANE_TEST_DATA="$root/tests/data"
export HALVANE_LOG_STDERR=1
xvfb-run -a -s "-screen 0 1280x800x24" "$build/tests/ui/halvane_screenshots" "$out"

#!/usr/bin/env bash
# The keyring benchmark in the real application with its window: an X
# server of its own (Xvfb), the private test session with its own
# gnome-keyring, and the figures on stdout.
#   bash bench/keyring/run.sh [runs]      (after a build in build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${HALVANE_BUILD_DIR:-$root/build}
runs=${1:-10}
# The test session hides the display from what it runs; the benchmark hands
# it to the application it starts.
exec xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  HALVANE_BENCH_DISPLAY="$DISPLAY" HALVANE_TEST_DATA="$0/tests/data" \
    bash "$0/scripts/test-session.sh" "$1/bench/keyring/keyring_benchmark" "$2"' "$root" "$build" "$runs"

#!/usr/bin/env bash
# The GUI thread's worst stall per "Fetch preview (authorized)" of a 50 MB
# answer over HTTPS in the real app's window under Xvfb.
#   bash bench/window/stall.sh [build dir (RelWithDebInfo)] [fetches]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-rel}" && pwd)
fetches=${2:-10}

if [ "${HALVANE_IN_TEST_SESSION:-}" != 1 ]; then
  exec bash "$root/scripts/test-session.sh" xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$0" "$build" "$fetches"
fi
export HALVANE_TEST_DATA="$root/tests/data"
unset QT_QPA_PLATFORM
echo "Halvane at $(git -C "$root" rev-parse --short HEAD), build $build"
# Where the "Incidents" tab and the "Fetch preview (authorized)" button are in
# the app's 960x680 window (DejaVu fonts, Fusion style); the benchmark fails
# loudly when a click reaches nothing.
"$build/bench/window/stall_benchmark" "$build/halvane-desktop" "$fetches" 40,90 297,141 "${BODY_MB:-50}"

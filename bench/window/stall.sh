#!/usr/bin/env bash
# The GUI thread's worst stall per "Fetch preview (authorized)" of a 50 MB
# answer over HTTPS in the real app's window under Xvfb.
#   bash bench/window/stall.sh [build dir (RelWithDebInfo)] [fetches]
set -euo pipefail
source "$(dirname "$0")/x-session.sh" "$0" "$@"
fetches=$count
export HALVANE_TEST_DATA="$root/tests/data"
# Where the "Incidents" tab and the "Fetch preview (authorized)" button are in
# the app's 960x680 window (DejaVu fonts, Fusion style); the benchmark fails
# loudly when a click reaches nothing.
"$build/bench/window/stall_benchmark" "${HALVANE_APP:-$build/halvane-desktop}" "$fetches" 40,90 297,141 "${BODY_MB:-50}"

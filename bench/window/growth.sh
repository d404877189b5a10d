#!/usr/bin/env bash
# "Fetch preview (authorized)" at 1 KB, 1 MB, 10 MB and 50 MB: click -> text
# and peak RSS, in the real app's window under Xvfb.
#   bash bench/window/growth.sh [build dir (RelWithDebInfo)] [fetches per size]
# HALVANE_APP names another halvane-desktop to measure (an older build, say).
set -euo pipefail
source "$(dirname "$0")/x-session.sh" "$0" "$@"
export HALVANE_TEST_DATA="$root/tests/data"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# The "Incidents" tab and the "Fetch preview (authorized)" button, as in stall.sh.
"$build/bench/window/growth_benchmark" "${HALVANE_APP:-$build/halvane-desktop}" "$count" 40,90 297,141
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every suite in
# the private test session (scripts/test-session.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

jobs=$(nproc)
build=${HALVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

bash scripts/test-session.sh ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

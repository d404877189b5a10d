#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every suite in
# the private test session (scripts/test-session.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

# The local development stack the end-to-end suite signs in against.
if [ ! -d devstack/node_modules ] || [ devstack/package-lock.json -nt devstack/node_modules/.package-lock.json ]; then
  (cd devstack && npm ci --no-audit --no-fund --loglevel=error)
fi
(cd devstack && node --test test/)

jobs=$(nproc)
build=${HALVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

bash scripts/test-session.sh ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

# The screens and the application once more under AddressSanitizer and
# UBSan: work that outlives its screen must never touch freed memory.
asan_build=${HALVANE_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVANE_WERROR=ON -DHALVANE_ASAN=ON >/dev/null
cmake --build "$asan_build" -j "$jobs" --target ui_view_model_tests ui_widget_tests root_view_tests app_tests halvane-desktop
ASAN_OPTIONS=detect_leaks=0 bash scripts/test-session.sh ctest --test-dir "$asan_build" --output-on-failure \
  -R '^(ui_view_model_tests|ui_widget_tests|root_view_tests|app_tests)$'

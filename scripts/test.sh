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

# Once more under AddressSanitizer and UBSan: the screens and the
# application (work that outlives its screen must never touch freed memory),
# and every suite of the code that owns threads: the HTTP client and its
# trust loading (net), the keyring thread and the session (session), the API
# executor and the network monitor (api), and the sign-in flows over them.
asan_build=${HALVANE_ASAN_BUILD_DIR:-build-asan}
asan_suites=(ui_view_model_tests ui_widget_tests root_view_tests app_tests
  http_client_tests http_trust_unset_tests http_trust_missing_file_tests http_trust_no_certificate_tests
  http_trust_other_ca_tests http_trust_loading_tests
  keychain_tests session_store_tests session_restore_tests
  api_client_tests network_path_monitor_tests network_module_tests
  signin_tests token_endpoint_tests)
cmake -S . -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVANE_WERROR=ON -DHALVANE_ASAN=ON >/dev/null
cmake --build "$asan_build" -j "$jobs" --target "${asan_suites[@]}" halvane-desktop
ASAN_OPTIONS=detect_leaks=0 bash scripts/test-session.sh ctest --test-dir "$asan_build" --output-on-failure -j "$jobs" \
  -R "^($(IFS='|'; echo "${asan_suites[*]}"))\$"

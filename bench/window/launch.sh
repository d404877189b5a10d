#!/usr/bin/env bash
# Spawn → restored dashboard painted, against a bare Qt window, in the real
# app under Xvfb with a valid session from the local stack in a throwaway
# keyring. Prints each run and the medians.
#   bash bench/window/launch.sh [build dir (RelWithDebInfo)] [runs]
set -euo pipefail
source "$(dirname "$0")/x-session.sh" "$0" "$@"
runs=$count

run=$(mktemp -d)
trap 'kill "$stack" 2>/dev/null || true; wait "$stack" 2>/dev/null || true; rm -rf "$run"' EXIT
DEVSTACK_RUN_DIR="$run/stack" node "$root/devstack/server.mjs" >"$run/stack.log" 2>&1 &
stack=$!
for _ in $(seq 1 200); do [ -s "$run/stack/devstack.json" ] && break; sleep 0.05; done
info="$run/stack/devstack.json"
field() { node -e "process.stdout.write(String(JSON.parse(require('fs').readFileSync('$info','utf8')).$1))"; }

node "$root/bench/window/devstack-session.mjs" "$info" >/dev/null
mkdir -p "$run/resources"
export HALVANE_RESOURCES_DIR="$run/resources"
export API_BASE_URL=$(field apiBaseURL) COGNITO_DOMAIN=$(field cognitoDomain) COGNITO_CLIENT_ID=$(field clientId)
export HALVANE_EXTRA_CA_CERTS=$(field caFile)
"$build/bench/window/launch_benchmark" "$runs" "$build/bench/launch/bare_main_window" "$build/halvane-desktop"

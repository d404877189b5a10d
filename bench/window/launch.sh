#!/usr/bin/env bash
# Spawn → settled window, in the real app under Xvfb against the local stack,
# alternated with a bare Qt window and a minimal client of the same API:
#   1. the restored dashboard with both checks' answers drawn, the extra CA
#      file set as in the demo (the minimal client trusts it too);
#   2. the same without the extra CA file (both checks then show the TLS
#      failure, which is their answer);
#   3. the signed-out login window, once the keyring holds no session.
# Prints each round and the medians.
#   bash bench/window/launch.sh [build dir (RelWithDebInfo)] [rounds]
# HALVANE_APP names another halvane-desktop to measure (an older build, say).
set -euo pipefail
source "$(dirname "$0")/x-session.sh" "$0" "$@"
rounds=$count
app=${HALVANE_APP:-$build/halvane-desktop}

run=$(mktemp -d)
trap 'kill "$stack" 2>/dev/null || true; wait "$stack" 2>/dev/null || true; rm -rf "$run"' EXIT
source "$root/bench/window/local-stack.sh"

node "$root/bench/window/devstack-session.mjs" "$info" >/dev/null
# The minimal client's bearer token, from the keyring into a private file.
(umask 077; secret-tool lookup service org.halvane.Desktop.auth account id_token >"$run/token")
export BENCH_TOKEN_FILE="$run/token"
mkdir -p "$run/resources"
export HALVANE_RESOURCES_DIR="$run/resources"
export API_BASE_URL=$(field apiBaseURL) COGNITO_DOMAIN=$(field cognitoDomain) COGNITO_CLIENT_ID=$(field clientId)
bare="bare=$build/bench/launch/bare_main_window"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

echo; echo "== restored dashboard, both answers drawn, HALVANE_EXTRA_CA_CERTS set"
HALVANE_EXTRA_CA_CERTS=$(field caFile) \
  "$build/bench/window/launch_benchmark" "$rounds" "$bare" "client=$build/bench/window/minimal_api_client" "app=$app"
echo; echo "== restored dashboard, both answers drawn, no extra CA file"
"$build/bench/window/launch_benchmark" "$rounds" "$bare" "app=$app"
echo; echo "== signed-out login window"
for account in id_token access_token refresh_token access_token_expires_at; do
  secret-tool clear service org.halvane.Desktop.auth account "$account" || true
done
HALVANE_EXTRA_CA_CERTS=$(field caFile) "$build/bench/window/launch_benchmark" "$rounds" "$bare" "app=$app"
echo; echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

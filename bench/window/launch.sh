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
# HALVANE_APP names another halvane-desktop to measure (an older build, say);
# HALVANE_APP_BEFORE names one to alternate with it in every case, as "old";
# HALVANE_LAUNCH_CASES picks cases by number ("3", "1 3"; all by default).
set -euo pipefail
source "$(dirname "$0")/x-session.sh" "$0" "$@"
rounds=$count
app=${HALVANE_APP:-$build/halvane-desktop}
cases=${HALVANE_LAUNCH_CASES:-1 2 3}
before=()
[ -n "${HALVANE_APP_BEFORE:-}" ] && before=("old=$HALVANE_APP_BEFORE")
runs() { [[ " $cases " == *" $1 "* ]]; }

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

if runs 1; then
  echo; echo "== restored dashboard, both answers drawn, HALVANE_EXTRA_CA_CERTS set"
  HALVANE_EXTRA_CA_CERTS=$(field caFile) "$build/bench/window/launch_benchmark" "$rounds" "$bare" \
    "client=$build/bench/window/minimal_api_client" ${before[@]+"${before[@]}"} "app=$app"
fi
if runs 2; then
  echo; echo "== restored dashboard, both answers drawn, no extra CA file"
  "$build/bench/window/launch_benchmark" "$rounds" "$bare" ${before[@]+"${before[@]}"} "app=$app"
fi
if runs 3; then
  echo; echo "== signed-out login window"
  for account in id_token access_token refresh_token access_token_expires_at; do
    secret-tool clear service org.halvane.Desktop.auth account "$account" || true
  done
  HALVANE_EXTRA_CA_CERTS=$(field caFile) "$build/bench/window/launch_benchmark" "$rounds" "$bare" \
    ${before[@]+"${before[@]}"} "app=$app"
fi
echo; echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

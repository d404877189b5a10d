#!/usr/bin/env bash
# Click "Sign in with Cognito (Hosted UI)" -> the local provider's form in
# the sheet, in a fresh app under Xvfb, alternated with a minimal Qt
# WebEngine window that loads the same page (spawn -> the form), and the
# memory of each process tree while the form shows. The app is configured as
# the demo does it (scripts/stack-resources.sh): a Secrets.plist and an
# Info.plist (environment "development") in HALVANE_RESOURCES_DIR,
# HALVANE_EXTRA_CA_CERTS naming the stack's CA; the keyring holds no session.
#   bash bench/window/sheet.sh [build dir (RelWithDebInfo)] [rounds]
# HALVANE_APP names another halvane-desktop to measure (an older build, say);
# BENCH_SHEET_PICTURES=<folder> keeps the last settled frame of each window
# (PPM), to see what was timed.
set -euo pipefail
source "$(dirname "$0")/x-session.sh" "$0" "$@"
app=${HALVANE_APP:-$build/halvane-desktop}

run=$(mktemp -d)
trap 'kill "$stack" 2>/dev/null || true; wait "$stack" 2>/dev/null || true; rm -rf "$run"' EXIT
source "$root/bench/window/local-stack.sh"

mkdir -p "$run/resources"
write_app_resources "$run/resources"
export HALVANE_RESOURCES_DIR="$run/resources" HALVANE_EXTRA_CA_CERTS
HALVANE_EXTRA_CA_CERTS=$(field caFile)
for account in id_token access_token refresh_token access_token_expires_at; do
  secret-tool clear service org.halvane.Desktop.auth account "$account" || true
done

# What the app, its helper and the engines write goes to a log, shown when a run fails.
export BENCH_SHEET_LOG="$run/programs.log"
# The signed-out window's "Sign in with Cognito (Hosted UI)", window-relative.
"$build/bench/window/sheet_benchmark" "$count" "$info" "$app" "$build/bench/window/minimal_web_window" 131,277 \
  || { tail -n 40 "$BENCH_SHEET_LOG" >&2; exit 1; }

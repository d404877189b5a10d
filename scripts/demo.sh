#!/usr/bin/env bash
# Runs Halvane Desktop against the project's own local identity provider, web
# app bridge and backend API (devstack/), and stops the stack when the app
# quits.
#
#   bash scripts/demo.sh              sign in with the embedded sheet (default)
#   bash scripts/demo.sh --bridge     sign in through the default browser and the web app bridge
#   bash scripts/demo.sh --headless   no display needed: runs the same thing under Xvfb, signs in
#                                     by itself and saves a screenshot of each step
#
# Any user name and any non-empty password sign in at the local provider.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

path=embedded
headless=0
for argument in "$@"; do
  case "$argument" in
    --bridge) path=bridge ;;
    --headless) headless=1 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "demo: unknown option $argument (try --help)" >&2; exit 2 ;;
  esac
done

if [ "$headless" = 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
demo: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot be shown.
      Run `bash scripts/demo.sh --headless` to run the same demo under Xvfb: it signs in by itself
      and saves a screenshot of each step.
MSG
  exit 2
fi

bash scripts/install-deps.sh
# A build folder of its own: a build/ configured by hand (README) stays as it is.
build=${HALVANE_DEMO_BUILD_DIR:-build-demo}
case "$build" in /*) ;; *) build=$root/$build ;; esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "$(nproc)" --target halvane-desktop e2e_tests
if [ ! -d devstack/node_modules ] || [ devstack/package-lock.json -nt devstack/node_modules/.package-lock.json ]; then
  (cd devstack && npm ci --no-audit --no-fund --loglevel=error)
fi

if [ "$headless" = 1 ]; then
  # The end-to-end suite drives the real app against the stack; here it runs
  # on a virtual display with a throwaway keyring and saves what it shows.
  out=${HALVANE_DEMO_SCREENSHOTS:-$root/demo-screenshots}
  rm -rf "$out"
  functions="embeddedSignInChecksAndIncidents signOutEndsTheHostedSession"
  [ "$path" = bridge ] && functions="browserBridgeSignIn"
  echo "demo: signing in ($path) under Xvfb; screenshots go to $out"
  HALVANE_E2E_SCREENSHOTS="$out" HALVANE_SOURCE_DIR="$root" \
    HALVANE_DESKTOP_BINARY="$build/halvane-desktop" QT_QPA_PLATFORM=xcb \
    HALVANE_SIGN_IN_HELPER_TEST="$build/tests/webauth/halvane-sign-in-test" \
    bash scripts/test-session.sh xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tests/e2e/e2e_tests" $functions -silent
  echo "demo: done; the screenshots:"
  ls -1 "$out"/*.png
  exit 0
fi

run=$(mktemp -d "${TMPDIR:-/tmp}/halvane-demo.XXXXXX")
stack_pid=
cleanup() {
  [ -n "$stack_pid" ] && kill "$stack_pid" 2>/dev/null && wait "$stack_pid" 2>/dev/null
  rm -rf "$run"
}
trap cleanup EXIT

DEVSTACK_RUN_DIR="$run/stack" node devstack/server.mjs >"$run/ready" 2>"$run/stack.log" &
stack_pid=$!
for _ in $(seq 1 150); do
  grep -q '^devstack ready ' "$run/ready" 2>/dev/null && break
  kill -0 "$stack_pid" 2>/dev/null || { cat "$run/stack.log" >&2; echo "demo: the stack did not start" >&2; exit 1; }
  sleep 0.2
done
info=$(sed -n 's/^devstack ready //p' "$run/ready")
[ -n "$info" ] || { echo "demo: the stack did not report ready" >&2; exit 1; }
source scripts/stack-resources.sh
if [ "$path" = bridge ]; then write_app_resources "$run" --bridge; else write_app_resources "$run"; fi

if [ "$path" = bridge ]; then
  cat <<MSG
demo: browser bridge. The default browser opens the web app's sign-in page at $(field webAppBaseURL);
      it does not know the stack's development CA ($(field caFile)), so accept its warning once.
      The browser then returns to the app through a halvane:// link, which needs an installed
      halvane-desktop (the package, or \`sudo cmake --install $build\`; see README, "Install"); the
      link reaches this running instance over D-Bus.
MSG
fi

echo "demo: stack at $(field issuer); starting halvane-desktop (quit the app to stop the stack)"
HALVANE_RESOURCES_DIR="$run" HALVANE_EXTRA_CA_CERTS="$(field caFile)" "$build/halvane-desktop"

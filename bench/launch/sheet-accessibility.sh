#!/usr/bin/env bash
# What the sheet's accessibility costs: the sheet benchmark
# (bench/window/sheet.sh: click -> the local provider's form in the sheet,
# against a minimal Qt WebEngine window, and the memory while the form
# shows) run twice on one private session, first with the desktop's
# accessibility bus off, then with it on (IsEnabled), when the helper gives
# the page to assistive technology. Prints the benchmark's figures for each;
# asserts nothing.
#   bash bench/launch/sheet-accessibility.sh [build dir (RelWithDebInfo)=build-rel] [rounds=5]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-rel}" && pwd)
runs=${2:-5}

if [ "${HALVANE_IN_TEST_SESSION:-}" != 1 ]; then
  exec bash "$root/scripts/test-session.sh" xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$0" "$build" "$runs"
fi

GSETTINGS_BACKEND=memory /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
trap 'kill "$launcher" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q true && break
  sleep 0.1
done

status() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:"$1" >/dev/null
}

for enabled in false true; do
  status "$enabled"
  echo "== accessibility bus IsEnabled=$enabled"
  bash "$root/bench/window/sheet.sh" "$build" "$runs" | sed -n '/^the provider.s form/,$p'
done

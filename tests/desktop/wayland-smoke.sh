#!/usr/bin/env bash
# The app on Wayland: a headless weston of its own, the app with Qt's wayland
# platform, and the login window seen by the compositor (an xdg toplevel of
# org.halvane.Desktop in weston's scene graph) with something drawn in it.
# Runs inside scripts/test-session.sh, which gives it a private
# XDG_RUNTIME_DIR for the compositor's socket.
#   wayland-smoke.sh <halvane-desktop binary>
set -euo pipefail
binary=$1
fail() { echo "wayland-smoke: $*" >&2; exit 1; }
[ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] || fail "needs XDG_RUNTIME_DIR (run it through scripts/test-session.sh)"

work=$(mktemp -d "${TMPDIR:-/tmp}/halvane-wayland.XXXXXX")
socket=halvane-wayland-$$
weston_pid="" app_pid=""
stop() {
  [ -n "$app_pid" ] && { kill "$app_pid" && wait "$app_pid"; } 2>/dev/null || true
  [ -n "$weston_pid" ] && { kill "$weston_pid" && wait "$weston_pid"; } 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
show_logs() { tail -n 20 "$work/weston.log" "$work/app.log" >&2 || true; }

# Pixman, so that the screenshooter can read the pixels back; --debug lets
# weston-debug and weston-screenshooter in.
weston --backend=headless-backend.so --use-pixman --width=1280 --height=800 --idle-time=0 \
  --socket="$socket" --debug >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 100); do
  [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
  kill -0 "$weston_pid" 2>/dev/null || { show_logs; fail "weston did not start"; }
  sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || { show_logs; fail "weston did not open its socket"; }
export WAYLAND_DISPLAY=$socket
unset DISPLAY

QT_QPA_PLATFORM=wayland HALVANE_LOG_STDERR=1 "$binary" >"$work/app.log" 2>&1 &
app_pid=$!

# The window is up when weston lists it as a top-level of the app's id.
window=""
for _ in $(seq 1 150); do
  kill -0 "$app_pid" 2>/dev/null || { show_logs; fail "halvane-desktop exited on Wayland"; }
  window=$(timeout 5 weston-debug scene-graph 2>/dev/null |
    grep -A2 "role xdg_toplevel, PID $app_pid,.* of org.halvane.Desktop" || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { show_logs; fail "no top-level window of org.halvane.Desktop in weston's scene graph"; }
echo "wayland-smoke: $(head -1 <<<"$window" | sed 's/^[[:space:]]*//')"

# "[opaque: (x1, y1) -> (x2, y2)]" is the window's content, without the
# decoration that Qt draws around it.
read -r x1 y1 x2 y2 < <(sed -n 's/.*opaque: (\([0-9-]*\), \([0-9-]*\)) -> (\([0-9-]*\), \([0-9-]*\)).*/\1 \2 \3 \4/p' <<<"$window")
[ -n "${y2:-}" ] && [ $((x2 - x1)) -ge 400 ] && [ $((y2 - y1)) -ge 300 ] ||
  fail "the window is too small or has no content area: $window"

# Drawn, not blank: below the menu bar, the login screen's text gives the
# content many colours. Give it a moment to paint, then look.
colours=0
for _ in $(seq 1 20); do
  rm -f "$work"/wayland-screenshot-*.png
  (cd "$work" && timeout 10 weston-screenshooter >/dev/null 2>&1) || true
  shot=$(ls "$work"/wayland-screenshot-*.png 2>/dev/null | head -1)
  if [ -n "$shot" ]; then
    colours=$(convert "$shot" -crop "$((x2 - x1))x$((y2 - y1 - 40))+$x1+$((y1 + 40))" +repage -format '%k' info:)
    [ "$colours" -ge 16 ] && break
  fi
  sleep 0.5
done
[ "$colours" -ge 16 ] || { show_logs; fail "the window shows nothing (${colours} colours)"; }
if [ -n "${HALVANE_WAYLAND_SCREENSHOT:-}" ]; then
  cp "$shot" "$HALVANE_WAYLAND_SCREENSHOT"
fi
kill -0 "$app_pid" 2>/dev/null || { show_logs; fail "halvane-desktop ended after showing its window"; }
echo "wayland-smoke: ok ($colours colours in the window)"

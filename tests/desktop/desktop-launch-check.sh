#!/usr/bin/env bash
# After `cmake --install` into a prefix, a halvane:// link opened the way a
# GNOME desktop opens it (gio open) reaches the app: the refreshed desktop
# database names the handler, the entry is DBusActivatable, so GIO calls
# org.freedesktop.Application.Open and the session bus starts the installed
# program from the D-Bus service file. The window it shows carries the icon
# (_NET_WM_ICON, 128 px). A second link goes to the same instance.
#   desktop-launch-check.sh <source dir> <build dir>
# It installs into a scratch prefix, then runs itself again on a private bus
# (scripts/test-session.sh) under Xvfb with that prefix in XDG_DATA_DIRS.
set -euo pipefail
fail() { echo "desktop-launch-check: $*" >&2; exit 1; }

if [ "${1:-}" != "--inside" ]; then
  source_dir=$1 build_dir=$2
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/halvane-launch-check.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  prefix=$scratch/prefix
  cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
  # The private bus starts programs from the scratch prefix's service folder
  # only; GIO finds the entry through XDG_DATA_DIRS and honours TryExec, so
  # the program must be on PATH.
  export XDG_DATA_DIRS="$prefix/share:/usr/share" PATH="$prefix/bin:$PATH"
  export HALVANE_TEST_BUS_SERVICES="$prefix/share/dbus-1/services"
  bash "$source_dir/scripts/test-session.sh" xvfb-run -a -s "-screen 0 1280x800x24" \
    bash "$0" --inside "$prefix"
  exit
fi

prefix=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/halvane-launch.XXXXXX")
monitor_pid="" app_pid=""
stop() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$monitor_pid" ] && kill "$monitor_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT

# What a desktop session hands the bus for the programs it starts.
export QT_QPA_PLATFORM=xcb HALVANE_LOG_STDERR=1
dbus-update-activation-environment DISPLAY XAUTHORITY XDG_DATA_DIRS PATH QT_QPA_PLATFORM HALVANE_LOG_STDERR
dbus-monitor --session "type='method_call',interface='org.freedesktop.Application'" >"$work/monitor.log" 2>&1 &
monitor_pid=$!
sleep 0.5

owner_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.halvane.Desktop 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}

handler=$(gio mime x-scheme-handler/halvane 2>&1 || true)
grep -q 'Default application for .*org.halvane.Desktop.desktop' <<<"$handler" ||
  fail "GIO has no handler for halvane:// links: $handler"

url='halvane://logout/callback?launch-check=1'
timeout 20 gio open "$url" || fail "gio open $url failed"
for _ in $(seq 1 100); do
  app_pid=$(owner_pid)
  [ -n "$app_pid" ] && break
  sleep 0.2
done
[ -n "$app_pid" ] || fail "nothing took org.halvane.Desktop after gio open"
exe=$(readlink "/proc/$app_pid/exe")
[ "$exe" = "$prefix/bin/halvane-desktop" ] || fail "the bus started $exe, not the installed program"
for _ in $(seq 1 50); do
  grep -qF "\"$url\"" "$work/monitor.log" && break
  sleep 0.1
done
grep -A3 'member=Open' "$work/monitor.log" | grep -qF "\"$url\"" ||
  fail "no org.freedesktop.Application.Open with the link: $(cat "$work/monitor.log")"

# The window and its icon. Without a window manager the top-level is found
# by its WM_CLASS.
window=""
for _ in $(seq 1 100); do
  window=$(xwininfo -root -tree | grep -F '("halvane-desktop" "halvane-desktop")' | awk '{print $1; exit}')
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "no window of halvane-desktop appeared"
# _NET_WM_ICON is a list of width, height, width*height pixels, per size.
sizes=$(xprop -id "$window" -len 1000000 -notype -f _NET_WM_ICON 32c _NET_WM_ICON |
  sed 's/^_NET_WM_ICON = //' | tr -d ' ' | tr ',' '\n' |
  awk 'BEGIN { at = 1 } NR == at { w = $1 } NR == at + 1 { printf "%dx%d ", w, $1; at += 2 + w * $1 }')
for size in 128x128; do
  grep -qw "$size" <<<"$sizes" || fail "the window's _NET_WM_ICON has sizes '$sizes', not $size"
done

# A second link goes to the running instance.
timeout 20 gio open "${url}2" || fail "the second gio open failed"
for _ in $(seq 1 50); do
  [ "$(grep -c 'member=Open' "$work/monitor.log")" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c 'member=Open' "$work/monitor.log")" -ge 2 ] || fail "the second link was not opened over D-Bus"
[ "$(owner_pid)" = "$app_pid" ] || fail "the second link started another instance"
kill -0 "$app_pid" 2>/dev/null || fail "the app ended after the second link"
echo "desktop-launch-check: ok (pid $app_pid, icon sizes $sizes)"

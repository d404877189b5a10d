#!/usr/bin/env bash
# Runs a command the way every test runs: on a private D-Bus session with its
# own unlocked gnome-keyring, and with HOME and the XDG folders in a throwaway
# directory, so nothing touches the user's real keyring, browser profile or
# settings.
#   scripts/test-session.sh ctest --test-dir build
# Every test suite runs through it on its own (see tests/CMakeLists.txt), so
# suites running side by side never share a keyring item or a browser profile.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/halvane-test.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  export HOME="$scratch/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$scratch/runtime"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export HALVANE_IN_TEST_SESSION=1 HALVANE_TEST_SCRATCH="$scratch"
  unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  status=0
  dbus-run-session -- "$0" --inside "$@" 2> >(grep -v 'Failed to set fd limit' >&2) || status=$?
  exit $status
fi

shift
# Inside the private bus. An empty password leaves the new login keyring
# locked, so feed a throwaway one.
eval "$(printf '%s' "halvane-test-$$" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL
exec "$@"

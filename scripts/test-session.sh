#!/usr/bin/env bash
# Runs a command the way every test runs: on a private D-Bus session with its
# own unlocked gnome-keyring, and with HOME and the XDG folders in a throwaway
# directory, so nothing touches the user's real keyring, browser profile or
# settings.
#   scripts/test-session.sh ctest --test-dir build
# Every test suite runs through it on its own (see tests/CMakeLists.txt), so
# suites running side by side never share a keyring item or a browser profile.
#
# Only the command itself holds our stdout and stderr. The bus and the keyring
# daemon write to a file in the scratch folder: a daemon that outlived the
# command while holding the caller's pipe would keep a CTest run waiting until
# its timeout.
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
  daemon_log="$scratch/daemons.log"
  status=0
  # The command's own stdout and stderr travel on fds 3 and 4.
  dbus-run-session -- "$0" --inside "$@" 3>&1 4>&2 </dev/null >"$daemon_log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] && [ -s "$daemon_log" ]; then
    grep -v 'Failed to set fd limit' "$daemon_log" >&2 || true
  fi
  exit $status
fi

shift
# Inside the private bus. HALVANE_TEST_KEYRING=kwallet serves the Secret
# Service from KDE's wallet instead (kwallet-without-crypto-plugin: as on a
# machine without QCA's plugins). Otherwise gnome-keyring: an empty password
# leaves the new login keyring locked, so feed a throwaway one. The daemon
# must not inherit fds 3 and 4.
case "${HALVANE_TEST_KEYRING:-gnome-keyring}" in
  kwallet) python3 "$(dirname "$0")/kwallet-session.py" "$HALVANE_TEST_SCRATCH" 3>&- 4>&- ;;
  kwallet-without-crypto-plugin)
    python3 "$(dirname "$0")/kwallet-session.py" "$HALVANE_TEST_SCRATCH" --without-crypto-plugin 3>&- 4>&- ;;
  *)
    eval "$(printf '%s' "halvane-test-$$" | gnome-keyring-daemon --unlock --components=secrets 3>&- 4>&-)"
    export GNOME_KEYRING_CONTROL ;;
esac

# Wait until the daemon owns the secrets name, so the command never makes the
# bus start a second, locked one; its pid lets us stop it afterwards.
keyring_pid=""
for _ in $(seq 1 100); do
  keyring_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk '{print $NF}') || true
  [ -n "$keyring_pid" ] && break
  sleep 0.1
done
if [ -z "$keyring_pid" ]; then
  echo "test-session: ${HALVANE_TEST_KEYRING:-gnome-keyring} did not take the secrets name on the private bus" >&4
fi

status=0
"$@" 1>&3 2>&4 3>&- 4>&- || status=$?
if [ -n "$keyring_pid" ]; then
  # A test may have left the daemon stopped (SIGSTOP): it takes the
  # termination only once it runs again.
  kill "$keyring_pid" 2>/dev/null || true
  kill -CONT "$keyring_pid" 2>/dev/null || true
fi
exit $status

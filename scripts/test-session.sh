#!/usr/bin/env bash
# Runs a command the way every test runs: on a private D-Bus session with its
# own unlocked gnome-keyring, and with HOME and the XDG folders in a throwaway
# directory, so nothing touches the user's real keyring, browser profile or
# settings.
#   scripts/test-session.sh ctest --test-dir build
# Every test suite runs through it on its own (see tests/CMakeLists.txt), so
# suites running side by side never share a keyring item or a browser profile.
#
# Nothing of the machine leaks in: the bus starts no installed program (its
# only service folder is $HALVANE_TEST_BUS_SERVICES, empty unless a check
# names the services of the tree it installed), and the configuration lookup
# reads an empty folder in place of /etc/halvane-desktop and the installed
# data directory (HALVANE_SYSTEM_RESOURCES_DIR).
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
  export HALVANE_SYSTEM_RESOURCES_DIR="$scratch/system-resources"
  mkdir -p "$HALVANE_SYSTEM_RESOURCES_DIR"
  services=${HALVANE_TEST_BUS_SERVICES:-$scratch/bus-services}
  mkdir -p "$services"
  # The stock session bus, less its service folders (/usr/share/dbus-1/services
  # and the XDG data folders) and the machine's local additions; the limits
  # are the stock ones, which a burst of calls needs.
  bus_config="$scratch/session-bus.conf"
  cat >"$bus_config" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$XDG_RUNTIME_DIR</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
EOF
  unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  daemon_log="$scratch/daemons.log"
  status=0
  # The command's own stdout and stderr travel on fds 3 and 4.
  dbus-run-session --config-file="$bus_config" -- "$0" --inside "$@" 3>&1 4>&2 </dev/null >"$daemon_log" 2>&1 || status=$?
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

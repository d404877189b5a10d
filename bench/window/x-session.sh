# Sourced by the window benchmarks: sets root and build, and runs the calling
# script again inside a private D-Bus session with a throwaway keyring
# (scripts/test-session.sh) under Xvfb (-noreset: an X server resets itself
# when its last client leaves, between two launches).
#   source x-session.sh "$0" [build dir] [count]
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${2:-$root/build-rel}" && pwd)
count=${3:-10}
if [ "${HALVANE_IN_TEST_SESSION:-}" != 1 ]; then
  exec bash "$root/scripts/test-session.sh" xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$1" "$build" "$count"
fi
unset QT_QPA_PLATFORM
echo "Halvane at $(git -C "$root" rev-parse --short HEAD), build $build"

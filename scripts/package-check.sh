#!/usr/bin/env bash
# The Debian package as CI checks it: built (scripts/package.sh), listed,
# checked by lintian (an error fails), installed into this machine with apt,
# and the installed program asked for its version. The desktop database
# trigger must have made the installed entry the halvane:// handler.
# The package is removed again afterwards unless it was installed before or
# HALVANE_KEEP_PACKAGE=1 is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fail() { echo "package-check: $*" >&2; exit 1; }

out=${HALVANE_PACKAGE_DIR:-$root/build-deb}
export HALVANE_PACKAGE_DIR=$out
bash scripts/package.sh
version=$(dpkg-parsechangelog -S Version)
deb=$(cd "$out" && pwd)/halvane-desktop_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb

echo "package-check: $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# Warnings are listed, errors fail the check.
lintian --fail-on error --display-info "$deb" || fail "lintian found errors"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
was_installed=0
dpkg-query -W -f='${Status}' halvane-desktop 2>/dev/null | grep -q "install ok installed" && was_installed=1
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "$deb"
if [ "$was_installed" = 0 ] && [ "${HALVANE_KEEP_PACKAGE:-0}" != 1 ]; then
  trap 'DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -q halvane-desktop >/dev/null || true' EXIT
fi

program=/usr/bin/halvane-desktop
[ -x "$program" ] || fail "$program is not installed"
# No display here: the version comes from the command line alone.
reply=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$program" --version 2>&1) ||
  fail "$program --version failed (exit $?): $reply"
grep -qF "$version" <<<"$reply" || fail "$program --version says '$reply', not $version"
echo "package-check: $program --version: $reply"
helper=$(dpkg -L halvane-desktop | grep '/halvane-sign-in$' | head -1)
[ -n "$helper" ] || fail "the package holds no halvane-sign-in"
bash scripts/hardening-check.sh "$program" "$helper"

# The sample site configuration, uncompressed so that it can be copied as is.
sample=/usr/share/doc/halvane-desktop/examples/Secrets.plist
[ -f "$sample" ] || fail "$sample is not installed"
echo "package-check: $sample"

# The package's trigger refreshed the desktop database: a user with no
# settings of their own gets the app as the halvane:// handler.
grep -q '^x-scheme-handler/halvane=.*org.halvane.Desktop.desktop' /usr/share/applications/mimeinfo.cache ||
  fail "the desktop database does not name org.halvane.Desktop.desktop for halvane://"
fresh=$(mktemp -d "${TMPDIR:-/tmp}/halvane-package-check.XXXXXX")
handler=$(env HOME="$fresh" XDG_CONFIG_HOME="$fresh/.config" XDG_DATA_HOME="$fresh/.local/share" \
  XDG_DATA_DIRS=/usr/local/share:/usr/share gio mime x-scheme-handler/halvane 2>&1 || true)
rm -rf "$fresh"
grep -q 'Default application for .*org.halvane.Desktop.desktop' <<<"$handler" ||
  fail "a new user has no halvane:// handler: $handler"
echo "package-check: ok"

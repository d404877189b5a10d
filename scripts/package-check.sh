#!/usr/bin/env bash
# The Debian package as CI checks it: built (scripts/package.sh), listed,
# checked by lintian (an error fails), installed into this machine with apt,
# and the installed program asked for its version. The desktop database
# trigger must have made the installed entry the halvane:// handler.
# With the package installed and a site Secrets.plist in /etc/halvane-desktop,
# the suites that use the session bus or the configuration run once more
# from the test build tree (HALVANE_BUILD_DIR, default build): neither may
# reach them. The package is removed again afterwards unless it was installed
# before or HALVANE_KEEP_PACKAGE=1 is set; the site file only if this check
# wrote it.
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
remove_package=0
site_file=/etc/halvane-desktop/Secrets.plist
remove_site_file=0
cleanup() {
  if [ "$remove_site_file" = 1 ]; then
    $SUDO rm -f "$site_file"
    $SUDO rmdir /etc/halvane-desktop 2>/dev/null || true
  fi
  if [ "$remove_package" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -q halvane-desktop >/dev/null || true
  fi
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "$deb"
if [ "$was_installed" = 0 ] && [ "${HALVANE_KEEP_PACKAGE:-0}" != 1 ]; then
  remove_package=1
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
network_module=$(dpkg -L halvane-desktop | grep '/halvane-desktop/halvane-network\.so$' | head -1)
[ -n "$network_module" ] || fail "the package holds no halvane-network.so"
bash scripts/hardening-check.sh "$program" "$helper" "$network_module"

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

# The tests stay hermetic beside an installed, configured copy: the bus
# never starts /usr/bin/halvane-desktop for them, and the configuration
# lookup never reads the site's file.
if [ ! -e "$site_file" ]; then
  remove_site_file=1
  $SUDO mkdir -p /etc/halvane-desktop
  $SUDO tee "$site_file" >/dev/null <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>API_BASE_URL</key><string>https://api.site.invalid/</string>
  <key>COGNITO_DOMAIN</key><string>auth.site.invalid</string>
  <key>COGNITO_CLIENT_ID</key><string>site-client</string>
  <key>WEB_APP_BASE_URL</key><string>https://web.site.invalid/</string>
</dict></plist>
PLIST
fi
build=${HALVANE_BUILD_DIR:-build}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVANE_WERROR=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
suites='config_tests|about_tests|session_store_tests|root_view_tests|app_tests|command_line_tests|urldelivery_tests'
suites+='|ui_view_model_tests|ui_widget_tests|ui_translation_tests|signin_tests'
suites+='|fault_matrix\.(handOver.*|configurationFaults\..*|keyringFaults\..*)'
# The end-to-end suite needs the development stack's packages (scripts/test.sh installs them).
[ ! -d devstack/node_modules ] || suites+='|e2e_tests'
bash scripts/test-session.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -R "^($suites)\$" ||
  fail "with the package installed and a site Secrets.plist, the suites above failed"
echo "package-check: ok"

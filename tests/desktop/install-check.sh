#!/usr/bin/env bash
# What `cmake --install` and the package put on a machine, checked the way a
# distribution checks it: desktop-file-validate, appstreamcli validate and
# compose (offline), the D-Bus activation file, the caches refreshed after an
# install into a prefix (and left to the package manager under DESTDIR), and
# one version in CMake, debian/changelog and the newest metainfo release.
#   install-check.sh <source dir> <build dir> <project version>
set -euo pipefail
source_dir=$1 build_dir=$2 version=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/halvane-install-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install-check: $*" >&2; exit 1; }

desktop=$source_dir/packaging/org.halvane.Desktop.desktop
metainfo=$source_dir/packaging/org.halvane.Desktop.metainfo.xml

# Validators print hints without failing on them; any output is a finding.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli validate failed: $out"
grep -Eq '^[EWI]: ' <<<"$out" && fail "appstreamcli validate: $out"

changelog_version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "debian/changelog is at $changelog_version, the CMake project at $version"
release=$(grep -o '<release [^>]*>' "$metainfo" | head -1)
grep -q "version=\"$version\"" <<<"$release" || fail "newest metainfo release ($release) is not $version"

# An install straight into a prefix refreshes that prefix's caches.
prefix=$scratch/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
share=$prefix/share
for f in man/man1/halvane-desktop.1 applications/org.halvane.Desktop.desktop metainfo/org.halvane.Desktop.metainfo.xml \
  icons/hicolor/scalable/apps/org.halvane.Desktop.svg icons/hicolor/128x128/apps/org.halvane.Desktop.png \
  icons/hicolor/256x256/apps/org.halvane.Desktop.png dbus-1/services/org.halvane.Desktop.service \
  doc/halvane-desktop/examples/Secrets.plist; do
  [ -f "$share/$f" ] || fail "not installed: share/$f"
done
for program in bin/halvane-desktop libexec/halvane-desktop/halvane-sign-in; do
  [ -x "$prefix/$program" ] || fail "not installed: $program"
done
# What is installed carries its control-flow marks and no test hook.
bash "$source_dir/scripts/hardening-check.sh" "$prefix/bin/halvane-desktop" \
  "$prefix/libexec/halvane-desktop/halvane-sign-in" >/dev/null || fail "an installed program fails the hardening check"
grep -qx "Exec=$prefix/bin/halvane-desktop" "$share/dbus-1/services/org.halvane.Desktop.service" ||
  fail "the D-Bus service does not start the installed program: $(cat "$share/dbus-1/services/org.halvane.Desktop.service")"
grep -qx 'Name=org.halvane.Desktop' "$share/dbus-1/services/org.halvane.Desktop.service" || fail "D-Bus service name"
grep -q '^x-scheme-handler/halvane=.*org.halvane.Desktop.desktop' "$share/applications/mimeinfo.cache" 2>/dev/null ||
  fail "the desktop database of $share/applications does not name the halvane:// handler"
[ -f "$share/icons/hicolor/icon-theme.cache" ] || fail "no icon cache in $share/icons/hicolor"
for png in 128 256; do
  size=$(identify -format '%wx%h' "$share/icons/hicolor/${png}x${png}/apps/org.halvane.Desktop.png")
  [ "$size" = "${png}x${png}" ] || fail "the ${png}px icon is $size"
done

# A software centre's catalogue lists the app with its icon.
out=$(appstreamcli compose --no-net --no-color --print-report=full --origin halvane-desktop --prefix=/ \
  --result-root="$scratch/compose" "$prefix" 2>&1) || fail "appstreamcli compose failed: $out"
grep -Eq '^ *[EWI]: ' <<<"$out" && fail "appstreamcli compose: $out"
catalogue=$(zcat "$scratch"/compose/share/swcatalog/xml/*.xml.gz)
grep -q '<id>org.halvane.Desktop</id>' <<<"$catalogue" || fail "the composed catalogue lacks the app"
grep -q '<icon type="cached" width="128" height="128">' <<<"$catalogue" || fail "the composed catalogue has no icon"

# A staged install (a package build) leaves the caches to the package's triggers.
DESTDIR=$scratch/stage cmake --install "$build_dir" --prefix /usr >"$scratch/stage.log" 2>&1 ||
  { cat "$scratch/stage.log" >&2; fail "cmake --install with DESTDIR failed"; }
[ -f "$scratch/stage/usr/share/applications/org.halvane.Desktop.desktop" ] || fail "DESTDIR install lacks the desktop entry"
[ ! -e "$scratch/stage/usr/share/applications/mimeinfo.cache" ] || fail "DESTDIR install wrote a desktop database"
[ ! -e "$scratch/stage/usr/share/icons/hicolor/icon-theme.cache" ] || fail "DESTDIR install wrote an icon cache"
grep -qx 'Exec=/usr/bin/halvane-desktop' "$scratch/stage/usr/share/dbus-1/services/org.halvane.Desktop.service" ||
  fail "the staged D-Bus service does not start /usr/bin/halvane-desktop"
echo "install-check: ok"

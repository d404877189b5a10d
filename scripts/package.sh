#!/usr/bin/env bash
# Builds the Debian package from debian/ with dpkg-buildpackage, out of the
# source tree so that the checkout stays clean:
#   bash scripts/package.sh            -> build-deb/halvane-desktop_<version>_amd64.deb
# HALVANE_PACKAGE_DIR chooses another output folder. The test suites do not
# run in the package build (they need a session bus, a keyring, a display
# and the local stack); scripts/test.sh runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

out=${HALVANE_PACKAGE_DIR:-$root/build-deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# One version: the CMake project's, which debian/changelog must repeat.
version=$(sed -n 's/^project(HalvaneDesktop VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -S Version)
if [ -z "$version" ] || [ "$version" != "$changelog_version" ]; then
  echo "package: the CMake project is at '${version}', debian/changelog at '${changelog_version}';" \
    "add a debian/changelog entry for ${version}" >&2
  exit 1
fi

# A copy of the tree as git sees it (tracked files and new ones not ignored),
# so build folders and node_modules stay out. dpkg-buildpackage writes its
# results beside the tree it builds, that is into $out.
src=$out/halvane-desktop-$version
rm -rf "$src"
mkdir -p "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar -C "$root" --null -T - -cf - | tar -C "$src" -xf -
else
  tar -C "$root" --exclude='./build*' --exclude='./devstack/node_modules' --exclude='./.git' -cf - . |
    tar -C "$src" -xf -
fi

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=$out/halvane-desktop_${version}_${arch}.deb
rm -f "$out"/halvane-desktop_"$version"_* "$out"/halvane-desktop-dbgsym_"$version"_*

export DEB_BUILD_OPTIONS="nocheck terse parallel=${HALVANE_PACKAGE_JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}"
# The compile cache the other build trees share (CMakeLists.txt uses ccache
# when installed). debhelper points HOME at a scratch folder for the build,
# where ccache would find neither its cache nor its settings and start an
# empty cache each time; named here, a second package build of the same
# sources compiles nothing.
if command -v ccache >/dev/null; then
  config=${CCACHE_CONFIGPATH:-${XDG_CONFIG_HOME:-$HOME/.config}/ccache/ccache.conf}
  [ ! -f "$config" ] || export CCACHE_CONFIGPATH="$config"
  CCACHE_DIR=${CCACHE_DIR:-$(ccache --get-config cache_dir)}
  export CCACHE_DIR
fi
(cd "$src" && dpkg-buildpackage -us -uc -b)

[ -f "$deb" ] || { echo "package: dpkg-buildpackage did not produce $deb" >&2; exit 1; }
rm -rf "$src"
echo "package: $deb"

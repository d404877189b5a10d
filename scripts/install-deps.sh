#!/usr/bin/env bash
# Brings a Debian 12 machine to a state where Halvane Desktop builds, tests and runs its demo.
# Idempotent: when every package is already installed it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev ccache clang-tidy clang-format
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-webengine-dev qt6-webengine-dev-tools libqt6webenginecore6-bin
  qt6-l10n-tools qt6-tools-dev qt6-translations-l10n libgl-dev
  qcoro-qt6-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11 libdbus-1-dev
  # KDE's wallet as the Secret Service, for the keyring suites' KWallet runs
  libkf5wallet-bin libqca-qt5-2-plugins python3
  libplist-dev libplist++-dev
  libsystemd-dev libssl-dev openssl libglib2.0-dev libicu-dev libpng-dev libfontconfig-dev
  xvfb xauth x11-utils imagemagick fonts-dejavu-core libxdamage-dev libxtst-dev
  qt6-wayland weston
  debhelper dpkg-dev fakeroot lintian appstream appstream-compose desktop-file-utils librsvg2-bin
  xdg-utils libglib2.0-bin gtk-update-icon-cache
  at-spi2-core python3-pyatspi
  nodejs ca-certificates curl
  libnss3-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
stamp=/var/lib/apt/periodic/halvane-update-stamp
if [ ! -e /var/lib/apt/lists/lock ] || [ -z "$(ls /var/lib/apt/lists/*Packages 2>/dev/null | head -1)" ] || [ ! -e "$stamp" ]; then
  $SUDO apt-get update -q
  $SUDO mkdir -p "$(dirname "$stamp")" && $SUDO touch "$stamp" || true
fi
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs every Debian package the project needs to build, test and run.
# Safe to run again: only what is missing is installed.
#   scripts/install-deps.sh [--test-tools]
# --test-tools: only the tools of the checks run by hand, outside ctest (scripts/chroot-check.sh);
# no build needs them, and debian/control does not name them.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libqt6opengl6-dev qt6-translations-l10n
  libgl-dev libxkbcommon-dev
  libpugixml-dev libxlsxwriter-dev libzip-dev libcpp-httplib-dev libssl-dev zlib1g-dev
  libargon2-dev liboath-dev libqrencode-dev libpq-dev
  libboost-dev
  libbenchmark-dev
  postgresql postgresql-client patroni etcd-server
  fonts-noto-cjk xvfb xauth
  sqlite3 libsqlite3-dev openssl
  dpkg-dev desktop-file-utils systemd libsystemd-dev
  debhelper lintian scdoc po-debconf fakeroot
  unzip
  libreoffice-calc-nogui poppler-utils
)

test_tools=(
  debootstrap
)

if [ "${1:-}" = "--test-tools" ]; then
  packages=("${test_tools[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

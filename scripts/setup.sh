#!/usr/bin/env bash
# Installs every Debian package Tarvimo needs to build, run and test. Safe to run again:
# packages that are already installed are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libmnl-dev libudev-dev libsqlite3-dev libsystemd-dev
  sqlite3 python3 tzdata
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-format clang libclang-rt-14-dev cmake-format
  dpkg-dev desktop-file-utils appstream systemd man-db
  lintian devscripts
  iproute2 python3
  prometheus prometheus-node-exporter jq curl
  fonts-dejavu-core fonts-dejavu-extra fonts-liberation xvfb xauth
  weston sway qt6-wayland qt6-base-private-dev wayland-protocols libwayland-bin libwayland-dev x11-utils
  at-spi2-core python3-pyatspi dbus dunst
  waybar grim xfce4-panel xfconf imagemagick xdotool strace python3-gi
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

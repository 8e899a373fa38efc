#!/usr/bin/env bash
# Installs the Debian packages Tarvimo needs. Safe to run again: packages that are already installed are
# skipped.
#   scripts/setup.sh           what building and running the program needs
#   scripts/setup.sh --tests   that, and what the tests, the sanitizers, the fuzzer and the benchmarks use
#   scripts/setup.sh --desktops  that, and GNOME Shell and Plasma for the desktop tests (`ctest -L desktop`;
#                                about 500 packages, 1.1 GB)
set -euo pipefail

# Building the program and its window, and running it (qt6-wayland: a native window on Wayland instead of
# XWayland; tzdata: the usage history's local days and months).
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-private-dev libgl-dev
  libwayland-dev wayland-protocols libwayland-bin
  libmnl-dev libudev-dev libsqlite3-dev libsystemd-dev
  qt6-wayland tzdata
)

if [ "${1:-}" = "--tests" ] || [ "${1:-}" = "--desktops" ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-format clang-tidy clang libclang-rt-14-dev cmake-format
    dpkg-dev desktop-file-utils appstream systemd man-db lintian devscripts
    sqlite3 python3 iproute2 prometheus prometheus-node-exporter jq curl
    fonts-dejavu-core fonts-dejavu-extra fonts-liberation xvfb xauth x11-utils
    weston sway
    at-spi2-core python3-pyatspi dbus dunst
    waybar grim xfce4-panel xfconf lxqt-panel trayer imagemagick xdotool strace python3-gi tesseract-ocr
    tesseract-ocr-eng
  )
fi
if [ "${1:-}" = "--desktops" ]; then
  # GNOME Shell with Debian's AppIndicator extension, and Plasma with kded's watcher (plasmashell on
  # Wayland needs qtwayland5, and kactivitymanagerd running; plasma-wayland-protocols' fake input is the
  # pointer and the keyboard on KWin's Wayland).
  packages+=(
    gnome-shell gnome-shell-extension-appindicator dconf-cli xwayland
    plasma-workspace plasma-desktop kwin-x11 kwin-wayland qtwayland5 kactivitymanagerd kded5 libcap2-bin
    plasma-wayland-protocols
  )
elif [ -n "${1:-}" ] && [ "${1:-}" != "--tests" ]; then
  echo "usage: scripts/setup.sh [--tests | --desktops]" >&2
  exit 2
fi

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

#!/usr/bin/env bash
# Installs every Debian package Plenvox needs to build, test and run.
# Idempotent: does nothing when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libwxgtk3.2-dev
  libocct-foundation-dev libocct-modeling-data-dev libocct-modeling-algorithms-dev libocct-data-exchange-dev
  libeigen3-dev libglm-dev nlohmann-json3-dev libtbb-dev libgmp-dev
  libcgal-dev libtet1.5-dev libpolyclipping-dev libepoxy-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev
  libsuitesparse-dev libopenblas0-pthread libpetsc-real-dev openmpi-bin
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core fonts-open-sans libx11-dev libxtst-dev libgtk-3-dev
  clang
  # A stacking window manager: the GUI tests of window stacking start it.
  openbox
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

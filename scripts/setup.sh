#!/usr/bin/env bash
# Installs what the build needs on a Debian machine; does nothing when all is there.
set -euo pipefail

packages=(
  cmake g++ make ninja-build lld pkg-config ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qtbase5-dev libqt5xml5
  libtinyxml-dev libexpat1-dev
  xvfb xauth xdotool imagemagick
  libcurl4-openssl-dev libssl-dev
  nginx-light tinyproxy rsync wget openssl
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" != "0" ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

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
  # On a fresh machine the system's own updates often hold the package
  # manager's lock for the first minutes.
  lock_wait=600
  echo "apt-get waits up to ${lock_wait} s for the package manager's lock if another install holds it"
  apt_get=($sudo_cmd apt-get -o DPkg::Lock::Timeout=$lock_wait)
  # update waits for no lock of the package lists (apt 2.6): it is tried again
  # while another update holds that lock. A failed try itself takes seconds, so
  # the clock bounds the wait, not a count of pauses.
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  started=$SECONDS
  next_note=0
  while :; do
    status=0
    "${apt_get[@]}" update -qq 2>"$log" || status=$?
    waited=$((SECONDS - started))
    if ((status == 0 || waited >= lock_wait)) || ! grep -q 'lists/lock' "$log"; then
      cat "$log" >&2
      ((status == 0)) || exit "$status"
      break
    fi
    if ((waited >= next_note)); then
      echo "Another apt-get update holds the package lists; still trying (${waited} s of ${lock_wait} s)"
      next_note=$((waited + 30))
    fi
    sleep 5
  done
  "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs every Debian package the build and the tests need (run as root, or with sudo).
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libxml2-dev libicu-dev libgmp-dev
          groff-base man-db dpkg-dev file
          libgtest-dev libgmock-dev libbenchmark-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

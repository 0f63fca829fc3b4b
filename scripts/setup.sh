#!/usr/bin/env bash
# Installs every Debian package the build and the tests need (run as root, or with sudo).
# With --fuzz, or when CI is set, also the fuzzing toolchain (clang with libFuzzer and
# the sanitizer runtimes) for scripts/fuzz_smoke.sh.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libxml2-dev libicu-dev libgmp-dev libmimalloc-dev
          groff-base man-db dpkg-dev file
          libgtest-dev libgmock-dev libbenchmark-dev)
if [ "${1:-}" = "--fuzz" ] || [ -n "${CI:-}" ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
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

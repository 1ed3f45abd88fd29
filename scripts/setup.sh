#!/usr/bin/env bash
# Installs what building, testing and running quarnel need on a Debian 12 machine, or, given
# package names, only those (scripts/fuzz.sh names what it needs).
# Idempotent: packages already present are left alone.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang-format clang-tidy-16
  g++-mingw-w64-x86-64-posix
  wine wine64
  googletest libbenchmark-dev nlohmann-json3-dev
  util-linux zip
)
[ $# -gt 0 ] && packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when missing.
# Usage: scripts/setup.sh [--native-only]
#   --native-only  only what the native build and the command-line tool need
set -euo pipefail

native_only=0
[[ "${1:-}" == "--native-only" ]] && native_only=1

native_pkgs=(cmake g++ ninja-build libgtest-dev libgmock-dev libbenchmark-dev libfast-float-dev)
full_pkgs=(clang libclang-rt-14-dev valgrind python3
           g++-mingw-w64-i686 binutils-mingw-w64-i686
           wine wine32:i386 xvfb xauth imagemagick)

missing=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

pkgs=("${native_pkgs[@]}")
if [[ $native_only == 0 ]]; then
  pkgs+=("${full_pkgs[@]}")
fi
for p in "${pkgs[@]}"; do
  have_pkg "$p" || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  SUDO="sudo"
fi
for p in "${missing[@]}"; do
  if [[ "$p" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
done
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"

#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when missing.
# Usage: scripts/setup.sh [group ...]   (default: all groups)
#   native    the native build, the parvilune command and the test suite (also asan, tsan)
#   windows   the mingw-w64 cross build of parvilune.tsx
#   wine      the real module under 32-bit wine (enables the i386 architecture)
#   fuzz      clang with the sanitizer and libFuzzer runtime of that clang
#   valgrind  the end-to-end run under memcheck
#   format    clang-format for scripts/check_format.sh
#   browser   the view's page and the static page in Debian's chromium (node 20
#             and npm come with the machine image, never from apt)
#   web       emscripten, for the static page's module (scripts/web.sh)
#   build     the build stage: the native packages, clang, the mingw-w64 cross
#             compiler, dpkg-dev (dpkg-shlibdeps for the .deb's Depends) and man-db
#   --native-only   the same as "native"
set -euo pipefail

groups=("$@")
[[ ${#groups[@]} -eq 0 ]] && groups=(native windows wine fuzz valgrind browser web format build)

# ---- the packages of each group -----------------------------------------------------
pkgs_native=(cmake g++ ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libfast-float-dev
             nlohmann-json3-dev libtinygltf-dev libdraco-dev libmeshoptimizer-dev python3 assimp-utils time) # assimp: the independent reader of the mesh-file tests; time: the peak memory in scripts/bench.sh
pkgs_windows=(cmake ninja-build g++-mingw-w64-i686 binutils-mingw-w64-i686)
pkgs_wine=("${pkgs_windows[@]}" wine wine32:i386 xvfb)
pkgs_fuzz=("${pkgs_native[@]}" clang) # and the runtime matching that clang, below
pkgs_valgrind=("${pkgs_native[@]}" valgrind)
pkgs_format=(clang-format)
pkgs_web=(cmake ninja-build emscripten libtinygltf-dev nlohmann-json3-dev libfast-float-dev)
pkgs_browser=("${pkgs_native[@]}" "${pkgs_web[@]}" chromium)
pkgs_build=("${pkgs_native[@]}" "${pkgs_windows[@]}" clang make dpkg-dev man-db)

wanted=()
for g in "${groups[@]}"; do
  case $g in
    native|--native-only) wanted+=("${pkgs_native[@]}") ;;
    asan|tsan) wanted+=("${pkgs_native[@]}") ;;
    windows) wanted+=("${pkgs_windows[@]}") ;;
    wine) wanted+=("${pkgs_wine[@]}") ;;
    fuzz) wanted+=("${pkgs_fuzz[@]}") ;;
    valgrind) wanted+=("${pkgs_valgrind[@]}") ;;
    format) wanted+=("${pkgs_format[@]}") ;;
    browser) wanted+=("${pkgs_browser[@]}") ;;
    web) wanted+=("${pkgs_web[@]}") ;;
    build) wanted+=("${pkgs_build[@]}") ;;
    *) echo "setup.sh: unknown group '$g' (native, asan, tsan, windows, wine, fuzz, valgrind, format, browser, web, build)" >&2; exit 2 ;;
  esac
done
want_group() { local g; for g in "${groups[@]}"; do [[ $g == "$1" ]] && return 0; done; return 1; }

# ---- installing -----------------------------------------------------------------------
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
updated=0

# Installs the packages of the list that are missing.
install_missing() {
  local missing=() p
  for p in "$@"; do
    have_pkg "$p" || missing+=("$p")
  done
  # once each, in the order given
  [[ ${#missing[@]} -eq 0 ]] && return 0
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
  echo "Installing: ${missing[*]}"
  for p in "${missing[@]}"; do
    if [[ $p == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      $SUDO dpkg --add-architecture i386
      updated=0
    fi
  done
  if [[ $updated -eq 0 ]]; then
    $SUDO apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
}

install_missing "${wanted[@]}"

# The sanitizer and libFuzzer runtime of the installed clang: libclang-rt-N-dev
# for clang N (libclang-common-N-dev on releases that ship it there).
if want_group fuzz; then
  major=$(clang -dumpversion | cut -d. -f1)
  runtime=libclang-rt-$major-dev
  if ! have_pkg "$runtime"; then
    if [[ $updated -eq 0 ]]; then
      $SUDO apt-get update -qq
      updated=1
    fi
    apt-cache show "$runtime" >/dev/null 2>&1 || runtime=libclang-common-$major-dev
  fi
  install_missing "$runtime"
fi

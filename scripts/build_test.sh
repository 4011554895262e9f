#!/usr/bin/env bash
# The ways people build, install and package the project, each checked:
#   - Unix Makefiles + Release + GCC (warnings as errors), everything but the benchmarks
#   - Ninja + Debug + Clang (warnings as errors), everything but the benchmarks
#   - MinSizeRel, tests off with GoogleTest hidden, and node and npm missing from PATH:
#     the command still builds, with the stand-in page; then with an npm that
#     fails, the same
#   - cmake --install into a scratch DESTDIR: the installed command mirrors
#     the cube, prints the one version, and its man page opens with man -l
#   - the library package: the example consumer (examples/consumer) found
#     through find_package and through pkg-config, built and run
#   - cpack -G DEB: its Depends, then dpkg-deb -x into a scratch folder and the
#     packaged command run on the cube; apt checks that its Depends resolve
#   - the mingw build's install and its zip of the plug-in
# Nothing goes outside BUILD_ROOT (and PARVILUNE_WIN_BUILD) and a scratch folder; nothing is installed
# into the machine's own system.
# Usage: scripts/build_test.sh BUILD_ROOT [JOBS]
# Environment: PARVILUNE_WIN_BUILD, a mingw build directory to package from
# (configured as the windows stage does: Release, warnings as errors; the
# default BUILD_ROOT/win), so that scripts/test.sh builds the module once.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
jobs=${2:-$(nproc)}
mkdir -p "$out"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/parvilune-build.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# a run stopped by a signal ends through the EXIT trap too
trap 'exit 130' INT; trap 'exit 143' TERM; trap 'exit 129' HUP
cube=$root/examples/cube.obj
version=$(sed -n 's/^project(parvilune VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }

step() { echo "--- $*"; }
# (no grep -q after a pipe: it stops reading, and the writer's broken pipe fails the pipeline)
# The last step's log holds the words, whatever lines CMake wrapped them in.
log_says() { tr -s ' \n' '  ' <"$scratch/step.log" | grep "$1" >/dev/null; }
fail() { echo "build_test: $*" >&2; exit 1; }

# A build's output goes to a log, shown only when the build fails.
quiet() {
  local log=$scratch/step.log
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "failed: $*"
  fi
}

# The mirrored cube from a parvilune binary: 8 + 4 vertices, 6 + 4 faces.
mirrors_cube() {
  local bin=$1 name=$2
  "$bin" mirror "$cube" -o "$scratch/$name.obj" --face 1 -q || fail "$name: the mirror failed"
  "$bin" info "$scratch/$name.obj" | grep "12 vertices, 10 faces" >/dev/null ||
    fail "$name: the mirrored cube is not 12 vertices and 10 faces"
}

# ---- Makefiles, Release, GCC ------------------------------------------------------------
step "Unix Makefiles, Release, GCC"
rel=$out/make-release-gcc
quiet env CC=gcc CXX=g++ cmake -S "$root" -B "$rel" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
  -DPARVILUNE_WERROR=ON -DPARVILUNE_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
# everything (the tests too: GCC 12's warnings at -O3 are the point), as cpack builds it all
quiet cmake --build "$rel" -j "$jobs"
"$rel/cli/parvilune" --version | grep -x "parvilune $version" >/dev/null || fail "--version is not $version"
grep "version $version" "$root/README.md" >/dev/null || fail "the README does not name version $version"

# ---- Ninja, Debug, Clang -----------------------------------------------------------------
step "Ninja, Debug, Clang"
quiet env CC=clang CXX=clang++ cmake -S "$root" -B "$out/ninja-debug-clang" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DPARVILUNE_WERROR=ON -DPARVILUNE_BENCH=OFF
quiet cmake --build "$out/ninja-debug-clang" -j "$jobs"

# ---- tests off, no node or npm, then a failing npm ------------------------------------
step "MinSizeRel, tests off, GoogleTest hidden, node and npm missing from PATH"
bare=$scratch/bare-bin
mkdir -p "$bare"
for dir in /usr/local/bin /usr/bin /bin; do
  [[ -d $dir ]] || continue
  for tool in "$dir"/*; do
    case ${tool##*/} in node | nodejs | npm | npx | corepack) continue ;; esac
    [[ -e $bare/${tool##*/} ]] || ln -s "$tool" "$bare/${tool##*/}"
  done
done
plain=$out/no-tests-no-npm
rm -f "$plain/CMakeCache.txt" # the configure must find no node from an earlier run
PATH=$bare quiet cmake -S "$root" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DPARVILUNE_TESTS=OFF \
  -DPARVILUNE_WERROR=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
log_says "page is a stand-in" || fail "the configure did not say the page is a stand-in"
PATH=$bare quiet cmake --build "$plain" -j "$jobs"
grep -aq "built without its page" "$plain/cli/parvilune" || fail "no stand-in page in the command"
[[ ! -e $plain/tests ]] || fail "tests configured with PARVILUNE_TESTS=OFF"

step "an npm that fails: the stand-in page, and the build finishes"
mkdir -p "$scratch/failing-npm"
printf '#!/bin/sh\necho "npm: the registry cannot be reached" >&2\nexit 1\n' >"$scratch/failing-npm/npm"
chmod +x "$scratch/failing-npm/npm"
ln -s "$(command -v node)" "$scratch/failing-npm/node"
PATH=$scratch/failing-npm:$bare quiet cmake -S "$root" -B "$plain" -UPARVILUNE_NODE -UPARVILUNE_NPM
PATH=$scratch/failing-npm:$bare quiet cmake --build "$plain" -j "$jobs"
log_says "npm ci for the page failed" || fail "the build did not say npm failed"
grep -aq "built without its page" "$plain/cli/parvilune" || fail "no stand-in page after npm failed"

# ---- install into a scratch DESTDIR ------------------------------------------------------
step "cmake --install into a scratch DESTDIR"
stage=$scratch/destdir
DESTDIR=$stage quiet cmake --install "$rel" --component command
for f in usr/bin/parvilune usr/share/man/man1/parvilune.1 usr/share/doc/parvilune/README.md \
  usr/share/doc/parvilune/copyright; do
  [[ -f $stage/$f ]] || fail "not installed: /$f"
done
mirrors_cube "$stage/usr/bin/parvilune" installed
"$stage/usr/bin/parvilune" --version | grep -x "parvilune $version" >/dev/null || fail "installed --version"
MANPAGER=cat MANWIDTH=80 man -l "$stage/usr/share/man/man1/parvilune.1" >"$scratch/man.txt" 2>"$scratch/man.err" ||
  { cat "$scratch/man.err" >&2; fail "man -l cannot open the installed page"; }
grep -q "parvilune mirror" "$scratch/man.txt" || fail "the man page does not show the mirror command"
[[ ! -s $scratch/man.err ]] || { cat "$scratch/man.err" >&2; fail "man -l warned about the page"; }
# --prefix, as a user without root does
quiet cmake --install "$rel" --component command --prefix "$scratch/home-prefix"
mirrors_cube "$scratch/home-prefix/bin/parvilune" prefixed

# ---- the library, from another project -------------------------------------------------
step "the library package: the example consumer through find_package and pkg-config"
lib=$scratch/library
quiet cmake --install "$rel" --component development --prefix "$lib"
quiet cmake -S "$root/examples/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$lib"
quiet cmake --build "$scratch/consumer"
"$scratch/consumer/consumer" "$cube" >"$scratch/consumer.txt" || fail "the consumer failed"
grep -q "^face 1: x = 1$" "$scratch/consumer.txt" || { cat "$scratch/consumer.txt" >&2; fail "the consumer's face 1"; }
pc_file=$(find "$lib" -name parvilune.pc) # lib/ or, with the prefix /usr, lib/<multiarch>/
pc=$(PKG_CONFIG_PATH=${pc_file%/*} pkg-config --cflags --libs parvilune) || fail "pkg-config finds no parvilune"
# shellcheck disable=SC2086 # the flags are words
quiet c++ -std=c++17 -o "$scratch/consumer-pc" "$root/examples/consumer/main.cpp" $pc
"$scratch/consumer-pc" "$cube" | cmp - "$scratch/consumer.txt" >/dev/null || fail "the pkg-config consumer differs"

# ---- the .deb ---------------------------------------------------------------------------
step "cpack -G DEB"
(cd "$rel" && quiet cpack -G DEB)
deb=$(ls "$rel"/packages/parvilune_"$version"_*.deb)
dpkg-deb -I "$deb" >"$scratch/deb-info.txt"
depends=$(sed -n 's/^ Depends: //p' "$scratch/deb-info.txt")
echo "Depends: $depends"
for dep in libc6 libstdc++6 libgcc-s1; do
  [[ $depends == *"$dep"* ]] || fail "the .deb's Depends lacks $dep: $depends"
done
dpkg-deb -x "$deb" "$scratch/deb"
mirrors_cube "$scratch/deb/usr/bin/parvilune" packaged
[[ -f $scratch/deb/usr/share/man/man1/parvilune.1 ]] || fail "the .deb holds no man page"
[[ ! -e $scratch/deb/usr/include ]] || fail "the command's .deb holds the library's headers"
dev=$(ls "$rel"/packages/parvilune-dev_"$version"_*.deb)
dpkg-deb -c "$dev" | grep "cmake/Parvilune/ParviluneConfig.cmake" >/dev/null || fail "parvilune-dev holds no CMake package"
# a fresh Debian 12 with apt: an empty package status (a machine where nothing
# is installed) against this machine's Debian 12 archive lists; a dry run that
# must find every package the .deb needs (nothing is installed)
: >"$scratch/empty-status"
apt-get install --simulate --no-install-recommends -o Dir::State::status="$scratch/empty-status" \
  -o Debug::NoLocking=1 "$deb" >"$scratch/apt.txt" 2>&1 ||
  { cat "$scratch/apt.txt" >&2; fail "apt cannot install the .deb on a machine with nothing installed"; }
grep -q "^Inst parvilune " "$scratch/apt.txt" || { cat "$scratch/apt.txt" >&2; fail "apt would not install parvilune"; }
echo "apt on an empty machine: $(grep -c '^Inst' "$scratch/apt.txt") packages, parvilune among them"

# ---- the plug-in's zip, from the mingw build ------------------------------------------
if command -v i686-w64-mingw32-g++ >/dev/null; then
  step "mingw build: install and zip of parvilune.tsx"
  win=${PARVILUNE_WIN_BUILD:-$out/win}
  quiet cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARVILUNE_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw32.cmake"
  quiet cmake --build "$win" -j "$jobs" --target parvilune
  quiet cmake --install "$win" --prefix "$scratch/win-install"
  [[ -f $scratch/win-install/parvilune.tsx && -f $scratch/win-install/README.txt ]] ||
    fail "the Windows install lacks parvilune.tsx or README.txt"
  grep -q "$version" "$scratch/win-install/README.txt" || fail "README.txt names no version"
  (cd "$win" && quiet cpack -G ZIP)
  zip=$win/packages/parvilune-tsx-$version-win32.zip
  [[ -f $zip ]] || fail "no $zip"
  (cd "$scratch" && cmake -E tar tf "$zip") >"$scratch/zip.txt"
  grep -q "parvilune.tsx$" "$scratch/zip.txt" && grep -q "README.txt$" "$scratch/zip.txt" ||
    { cat "$scratch/zip.txt" >&2; fail "the zip lacks parvilune.tsx or README.txt"; }
else
  fail "no mingw-w64 compiler (scripts/setup.sh build installs it)"
fi
echo "build: every way of building, installing and packaging worked"

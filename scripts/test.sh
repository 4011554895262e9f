#!/usr/bin/env bash
# Builds everything and runs every test: the sources' layout checked against
# .clang-format, the mingw build of parvilune.tsx, the
# native suite with the checks of that parvilune.tsx (on the machine's cores
# and again on one thread), the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, under ThreadSanitizer on eight threads and
# built without threads, the view's page and the static page in headless
# chromium, the real module under wine, bounded fuzz runs, one end-to-end run
# under valgrind, and the ways people build, install and package it
# (Makefiles and Ninja, GCC and Clang, no tests, no npm, the .deb, the zip).
# Installs what the chosen stages need first (scripts/setup.sh, one package
# group per stage).
#
# Usage: scripts/test.sh [stage ...]
#   stages: format windows native asan tsan browser wine fuzz valgrind build (default: all, in this order;
#   windows comes first so that native can check the module it built)
# Environment: PARVILUNE_FUZZ_SECONDS (default 30 per target), JOBS.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
stages=("$@")

# every temporary file of the run's tests, scripts and browser under one
# directory of its own, removed when the run ends however it ends: a test
# process that dies before its clean-up leaves nothing behind either
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/parvilune-test.XXXXXX")
trap 'rm -rf "$run_tmp"' EXIT
# a run stopped by a signal ends through the EXIT trap too
trap 'exit 130' INT; trap 'exit 143' TERM; trap 'exit 129' HUP
export TMPDIR=$run_tmp
[[ ${#stages[@]} -eq 0 ]] && stages=(format windows native asan tsan browser wine fuzz valgrind build)

# each stage's packages: its group of scripts/setup.sh, named as the stage
for s in "${stages[@]}"; do
  case $s in
    format|windows|native|asan|tsan|browser|wine|fuzz|valgrind|build) ;;
    *) echo "unknown stage: $s" >&2; exit 2 ;;
  esac
done
bash scripts/setup.sh "${stages[@]}"

# the processor seconds of the run's finished children: on a busy machine a
# stage's seconds are the load's, its processor seconds over the cores are
# near what a machine of its own takes
ticks=$(getconf CLK_TCK)
cpu_seconds() {
  local f
  read -r -a f </proc/$$/stat
  echo $(((f[15] + f[16]) / ticks))
}
results=()
run_stage() {
  local name=$1; shift
  echo "=== $name ==="
  local start=$SECONDS cpu
  cpu=$(cpu_seconds)
  if "$@"; then
    results+=("$name: ok ($((SECONDS - start)) s, $(($(cpu_seconds) - cpu)) s of processor)")
  else
    results+=("$name: FAILED ($((SECONDS - start)) s, $(($(cpu_seconds) - cpu)) s of processor)")
    failed=1
  fi
}
failed=0

win_dir=build/win
tsx="$root/$win_dir/plugin/parvilune.tsx"

# The stages that check behaviour build with line tables only (-g1): every
# sanitizer report, valgrind trace and debugger backtrace still names file and
# line, at half the compile time of full debug information. The sanitizer
# builds and the build without threads are at -O1 as well, the sanitizers'
# own advice, again half the compile time; the native build keeps -O2, whose
# warnings the build stage's -O3 does not all repeat.
native_flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
checking_flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

# the C++ sources as .clang-format lays them out (clang-format from Debian)
stage_format() {
  bash scripts/check_format.sh
}

stage_windows() {
  cmake -S . -B "$win_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARVILUNE_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw32.cmake >/dev/null &&
  cmake --build "$win_dir" -j "$jobs"
}

stage_native() {
  local extra=()
  [[ -f "$tsx" ]] && extra+=("-DPARVILUNE_TSX=$tsx")
  cmake -S . -B build/native -G Ninja -DPARVILUNE_WERROR=ON "${native_flags[@]}" "${extra[@]}" >/dev/null &&
  cmake --build build/native -j "$jobs" &&
  ctest --test-dir build/native -j "$jobs" --output-on-failure &&
  echo "--- the suite again on one thread (PARVILUNE_THREADS=1)" &&
  PARVILUNE_THREADS=1 ctest --test-dir build/native -j "$jobs" --output-on-failure
}

stage_asan() {
  cmake -S . -B build/asan -G Ninja -DPARVILUNE_WERROR=ON -DPARVILUNE_SANITIZE=ON -DPARVILUNE_BENCH=OFF \
    "${checking_flags[@]}" >/dev/null &&
  cmake --build build/asan -j "$jobs" &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan -j "$jobs" --output-on-failure
}

# the suite under ThreadSanitizer with eight threads whatever the cores (the
# writers' allocation sweep left out: each of its steps is a whole write in
# pieces, minutes under tsan, and the same pieces run in the ParallelFormat
# tests), then a build without threads (PARVILUNE_THREADS=OFF: the plain path
# alone, as the WebAssembly page has it) and its suite
stage_tsan() {
  cmake -S . -B build/tsan -G Ninja -DPARVILUNE_TSAN=ON -DPARVILUNE_BENCH=OFF -DPARVILUNE_WERROR=ON \
    "${checking_flags[@]}" >/dev/null &&
  cmake --build build/tsan -j "$jobs" &&
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 PARVILUNE_THREADS=8 \
    ctest --test-dir build/tsan -j "$jobs" --output-on-failure -E '^WriterMemory\.' &&
  echo "--- built without threads" &&
  cmake -S . -B build/nothreads -G Ninja -DPARVILUNE_THREADS=OFF -DPARVILUNE_BENCH=OFF -DPARVILUNE_WERROR=ON \
    "${checking_flags[@]}" >/dev/null &&
  cmake --build build/nothreads -j "$jobs" &&
  ctest --test-dir build/nothreads -j "$jobs" --output-on-failure
}

# playwright-core from npm drives Debian's chromium (tests/browser, node's
# test runner): the view, and the static page that scripts/web.sh builds;
# screenshots go to build/browser
stage_browser() {
  cmake -S . -B build/native -G Ninja -DPARVILUNE_WERROR=ON "${native_flags[@]}" >/dev/null &&
  cmake --build build/native -j "$jobs" --target parvilune &&
  JOBS=$jobs bash scripts/web.sh build/web &&
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error) &&
  PARVILUNE_BIN="$root/build/native/cli/parvilune" PARVILUNE_SCREENSHOTS="$root/build/browser" \
    PARVILUNE_WEB="$root/build/web" node --test --test-reporter=tap tests/browser/
}

stage_wine() {
  bash scripts/wine_test.sh "$root/$win_dir"
}

# the fuzz build's cache seeded with line tables only before scripts/fuzz.sh
# configures it (-O2 kept: the executions per second are the point)
stage_fuzz() {
  local build=${PARVILUNE_FUZZ_BUILD:-build/fuzz}
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" >/dev/null &&
  bash scripts/fuzz.sh "${PARVILUNE_FUZZ_SECONDS:-30}"
}

stage_valgrind() {
  bash scripts/valgrind_e2e.sh build/native
}

stage_build() {
  PARVILUNE_WIN_BUILD="$root/$win_dir" bash scripts/build_test.sh "$root/build/stage" "$jobs"
}

for s in "${stages[@]}"; do
  run_stage "$s" "stage_$s"
done

echo "=== summary ==="
printf '%s\n' "${results[@]}"
passed=0; nfailed=0
for r in "${results[@]}"; do
  if [[ $r == *FAILED* ]]; then nfailed=$((nfailed + 1)); else passed=$((passed + 1)); fi
done
echo "stages: $passed passed, $nfailed failed"
exit $failed

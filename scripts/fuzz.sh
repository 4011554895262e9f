#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time from its seed
# corpus. Usage: scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-30}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPARVILUNE_FUZZ=ON -DPARVILUNE_SANITIZE=ON -DPARVILUNE_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
status=0
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  seeds="fuzz/corpus/$name"
  work=$(mktemp -d)
  [[ -d $seeds ]] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  echo "--- $name: ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1 "$target" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$build/$name-" "$work" 2>"$build/$name.log"; then
    grep -E 'stat::number_of_executed_units|Done [0-9]+ runs' "$build/$name.log" | tail -n 2 || true
  else
    echo "fuzz target $name failed; see $build/$name.log" >&2
    tail -n 40 "$build/$name.log" >&2
    status=1
  fi
  rm -rf "$work"
done
exit $status

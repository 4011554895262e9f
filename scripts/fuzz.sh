#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each, side by side, for a bounded time
# from a copy of its seed corpus. Fails on any crash, leak, timeout or
# sanitizer report; prints the executions of each target.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 30)
# Environment: JOBS (build parallelism), PARVILUNE_FUZZ_BUILD (build directory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-30}
build=${PARVILUNE_FUZZ_BUILD:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPARVILUNE_FUZZ=ON -DPARVILUNE_SANITIZE=ON -DPARVILUNE_BENCH=OFF -DPARVILUNE_WERROR=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

# PARVILUNE_FUZZ_SKIP: targets left out of the run, by name (none by default).
skip=" ${PARVILUNE_FUZZ_SKIP-} "
targets=()
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  if [[ $skip == *" $name "* ]]; then echo "--- $name: left out (PARVILUNE_FUZZ_SKIP)"; continue; fi
  targets+=("$target")
done
[[ ${#targets[@]} -gt 0 && -x ${targets[0]} ]] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# a run stopped by a signal ends through the EXIT trap too, its targets with
# it (each runs under timeout, in a process group of its own that a Ctrl-C
# does not reach; timeout hands the TERM on)
pids=()
stopTargets() { [[ ${#pids[@]} -eq 0 ]] || kill "${pids[@]}" 2>/dev/null || true; }
trap 'stopTargets; exit 130' INT; trap 'stopTargets; exit 143' TERM; trap 'stopTargets; exit 129' HUP
# the targets' scratch drives go there too, also after a crash
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"

# one run per target, all at once; each stops by itself after $seconds, and
# libFuzzer ends an input that takes over 10 s; a run that still does not end
# (stuck in a target's exit, say) is stopped a minute after its time and fails
limit=$((seconds + 60))
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  mkdir -p "$work/$name"
  if [[ -d fuzz/corpus/$name ]]; then cp -r "fuzz/corpus/$name"/. "$work/$name"/; fi
  echo "--- $name: ${seconds}s from $(ls "$work/$name" | wc -l) seeds"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timeout -k 10 "$limit" "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/$name-" "$work/$name" >"$build/$name.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  name=$(basename "${targets[$i]}" _fuzz)
  code=0
  wait "${pids[$i]}" || code=$?
  if [[ $code -eq 124 || $code -eq 137 ]]; then
    echo "fuzz $name: FAILED, not ended ${limit}s after its start (stopped), or killed; log $build/$name.log" >&2
    tail -n 40 "$build/$name.log" >&2
    status=1
  elif [[ $code -eq 0 ]] && ! grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:' "$build/$name.log"; then
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$build/$name.log" | grep -oE '[0-9]+$' || echo '?')
    echo "fuzz $name: ok, $runs executions in ${seconds}s"
  else
    echo "fuzz $name: FAILED; log $build/$name.log, input $build/$name-*" >&2
    tail -n 40 "$build/$name.log" >&2
    status=1
  fi
done
exit $status

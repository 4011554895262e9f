#!/usr/bin/env bash
# The benchmark table: the closed box (five sides of n x n quads, the opening
# closed by one polygon, the one picked) of about 10 thousand, 100 thousand
# and a million faces, mirrored
#   - in process (bench/box_bench): the pick alone, cold (first in a fresh
#     process) and warm (median of the later ones), with the host's pooled
#     blocks and with SIMHOST_PLAIN_BLOCKS (the plug-in's own time);
#   - end to end: `parvilune mirror box.obj -o out.obj --face 0`, the whole
#     process with its output flushed to disk: median wall time of RUNS runs
#     (sizes interleaved) and the largest peak resident size, on cores 0-3
#     and on core 0.
# Usage: bash scripts/bench.sh [RUNS]      (default 5; builds build/native first)
# BENCH_BUILD=dir measures another build directory (one with the same targets).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${BENCH_BUILD:-build/native}
if [[ -z ${BENCH_BUILD:-} ]]; then
  [[ -f $build/build.ninja ]] || cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target parvilune make_box box_bench >/dev/null
fi
for tool in /usr/bin/time taskset; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/parvilune-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache
sides=(45 141 447)
for n in "${sides[@]}"; do "$build/bench/make_box" "$n" "$scratch/box$n.obj"; done

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# one end-to-end run: "wall_s peak_kB"
e2e() { # cpus n
  /usr/bin/time -f '%e %M' -o "$scratch/time" taskset -c "$1" "$build/cli/parvilune" mirror \
    "$scratch/box$2.obj" -o "$scratch/out$2.obj" --face 0 -q
  cat "$scratch/time"
}

declare -A wall peak
for cpus in 0-3 0; do
  for n in "${sides[@]}"; do e2e "$cpus" "$n" >/dev/null; done # warm-up
  for ((r = 0; r < runs; r++)); do
    for n in "${sides[@]}"; do
      read -r w m < <(e2e "$cpus" "$n")
      wall[$cpus,$n]+="$w "
      [[ ${peak[$cpus,$n]:-0} -ge $m ]] || peak[$cpus,$n]=$m
    done
  done
done

printf '%-9s %8s %8s | %10s %10s %10s %10s | %10s %10s %9s\n' faces in_MB out_MB \
  'cold ms' 'warm ms' 'plain cold' 'plain warm' 'e2e 4 cpu' 'e2e 1 cpu' 'peak MiB'
for n in "${sides[@]}"; do
  read -r cold warm < <(taskset -c 0-3 "$build/bench/box_bench" "$n" "$((runs + 1))")
  read -r pcold pwarm < <(SIMHOST_PLAIN_BLOCKS=1 taskset -c 0-3 "$build/bench/box_bench" "$n" "$((runs + 1))")
  w4=$(tr ' ' '\n' <<<"${wall[0-3,$n]}" | grep . | median)
  w1=$(tr ' ' '\n' <<<"${wall[0,$n]}" | grep . | median)
  printf '%-9s %8.1f %8.1f | %10s %10s %10s %10s | %9.3fs %9.3fs %9.0f\n' "$((5 * n * n + 1))" \
    "$(stat -c %s "$scratch/box$n.obj" | awk '{print $1 / 1e6}')" \
    "$(stat -c %s "$scratch/out$n.obj" | awk '{print $1 / 1e6}')" \
    "$cold" "$warm" "$pcold" "$pwarm" "$w4" "$w1" "$(( ${peak[0-3,$n]} / 1024 ))"
done

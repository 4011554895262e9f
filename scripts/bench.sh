#!/usr/bin/env bash
# The benchmark table: the closed box (five sides of n x n quads, the opening
# closed by one polygon, the one picked) of about 10 thousand, 100 thousand
# and a million faces, mirrored
#   - in process (bench/box_bench): the pick alone, cold (first in a fresh
#     process) and warm (median of the later ones), with the host's pooled
#     blocks and with SIMHOST_PLAIN_BLOCKS (the plug-in's own time);
#   - end to end: `parvilune mirror box.obj -o out.obj --face 0`, the whole
#     process with its output flushed to disk: median wall time of RUNS runs
#     on cores 0-3 with its summary and with -q, on core 0 with -q, and the
#     largest peak resident size.
# Usage: bash scripts/bench.sh [RUNS]      (default 5; builds build/native first)
# BENCH_BUILD=dir measures another build directory (one with the same targets);
# BENCH_BEFORE=dir adds that build's rows, its runs taken in turn with this
# one's, so that both meet the same load on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${BENCH_BUILD:-build/native}
if [[ -z ${BENCH_BUILD:-} ]]; then
  [[ -f $build/build.ninja ]] || cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target parvilune make_box box_bench >/dev/null
fi
builds=("$build")
labels=(now)
if [[ -n ${BENCH_BEFORE:-} ]]; then
  builds=("$BENCH_BEFORE" "$build")
  labels=(before now)
fi
for tool in /usr/bin/time taskset; do
  [[ -x $tool ]] || command -v "$tool" >/dev/null || { echo "bench.sh: $tool is missing (bash scripts/setup.sh native)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/parvilune-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache
sides=(45 141 447)
for n in "${sides[@]}"; do "$build/bench/make_box" "$n" "$scratch/box$n.obj"; done

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# one end-to-end run: "wall_s peak_kB"
e2e() { # build-number cpus n [-q]
  /usr/bin/time -f '%e %M' -o "$scratch/time" taskset -c "$2" "${builds[$1]}/cli/parvilune" mirror \
    "$scratch/box$3.obj" -o "$scratch/out$1-$3.obj" --face 0 ${4:-} >/dev/null
  cat "$scratch/time"
}

declare -A wall peak pick
# the kinds of run: cores and quietness
kinds=("0-3" "0-3 -q" "0 -q")
for kind in "${kinds[@]}"; do
  read -r cpus quiet <<<"$kind"
  for b in "${!builds[@]}"; do
    for n in "${sides[@]}"; do e2e "$b" "$cpus" "$n" $quiet >/dev/null; done # warm-up
  done
  for ((r = 0; r < runs; r++)); do
    for n in "${sides[@]}"; do
      for b in "${!builds[@]}"; do
        read -r w m < <(e2e "$b" "$cpus" "$n" $quiet)
        wall[$b,$kind,$n]+="$w "
        [[ ${peak[$b,$n]:-0} -ge $m ]] || peak[$b,$n]=$m
      done
    done
  done
done
for n in "${sides[@]}"; do
  for b in "${!builds[@]}"; do
    pick[$b,$n]=$(taskset -c 0-3 "${builds[$b]}/bench/box_bench" "$n" "$((runs + 1))")
    pick[$b,$n]+=" $(SIMHOST_PLAIN_BLOCKS=1 taskset -c 0-3 "${builds[$b]}/bench/box_bench" "$n" "$((runs + 1))")"
  done
done

printf '%-7s %-9s %6s %6s | %8s %8s %10s %10s | %9s %9s %9s %8s\n' build faces in_MB out_MB \
  'cold ms' 'warm ms' 'plain cold' 'plain warm' '4cpu' '4cpu -q' '1cpu -q' 'peak MiB'
for n in "${sides[@]}"; do
  for b in "${!builds[@]}"; do
    read -r cold warm pcold pwarm <<<"${pick[$b,$n]}"
    medians=()
    for kind in "${kinds[@]}"; do medians+=("$(tr ' ' '\n' <<<"${wall[$b,$kind,$n]}" | grep . | median)"); done
    printf '%-7s %-9s %6.1f %6.1f | %8s %8s %10s %10s | %8.2fs %8.2fs %8.2fs %8.0f\n' "${labels[$b]}" "$((5 * n * n + 1))" \
      "$(stat -c %s "$scratch/box$n.obj" | awk '{print $1 / 1e6}')" \
      "$(stat -c %s "$scratch/out$b-$n.obj" | awk '{print $1 / 1e6}')" \
      "$cold" "$warm" "$pcold" "$pwarm" "${medians[@]}" "$(( ${peak[$b,$n]} / 1024 ))"
  done
done

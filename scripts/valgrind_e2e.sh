#!/usr/bin/env bash
# One end-to-end run of the parvilune command under valgrind memcheck: mirror
# the bundled cube across its +x face, then the result across its -x face, with
# the new points selected at deactivation. Fails on any memcheck error, on a
# definite or indirect leak, and on a result other than the 18-face block.
# The host gives every block a heap allocation of its own here
# (SIMHOST_PLAIN_BLOCKS), so memcheck sees each block's bounds.
# Usage: scripts/valgrind_e2e.sh [native-build-dir]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/native}
[[ -f $build/build.ninja ]] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target parvilune >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# a run stopped by a signal ends through the EXIT trap too
trap 'exit 130' INT; trap 'exit 143' TERM; trap 'exit 129' HUP
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" SIMHOST_PLAIN_BLOCKS=1
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --track-origins=yes --quiet \
  "$build/cli/parvilune" mirror examples/cube.obj -o "$work/out.obj" --face 1 --face 0 --selected
faces=$(grep -c '^f ' "$work/out.obj" || true)
if [[ $faces != 18 ]]; then
  echo "valgrind run: expected 18 faces in the result, found $faces" >&2
  exit 1
fi
echo "valgrind: no errors, result with $faces faces"

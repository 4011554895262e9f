#!/usr/bin/env bash
# One end-to-end run of the parvilune command under valgrind memcheck: mirror
# the bundled cube twice, chained, and fail on any memcheck error or leak.
set -euo pipefail
build=${1:-build/native}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --build "$build" --target parvilune >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --quiet "$build/cli/parvilune" mirror examples/cube.obj -o "$work/out.obj" --face 1 --face 0 --selected
test -s "$work/out.obj"
echo "valgrind: no errors"

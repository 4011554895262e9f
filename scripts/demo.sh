#!/usr/bin/env bash
# The main job: builds the parvilune command and mirrors the bundled cube
# across its +x face, then describes the result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh native
cmake -S . -B build/native -G Ninja >/dev/null
log=build/native/demo-build.log
if ! cmake --build build/native --target parvilune -j "${JOBS:-$(nproc)}" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
mkdir -p out
./build/native/cli/parvilune mirror examples/cube.obj -o out/cube-mirrored.obj --face 1
./build/native/cli/parvilune info out/cube-mirrored.obj
echo "Wrote out/cube-mirrored.obj"

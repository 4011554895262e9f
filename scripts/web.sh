#!/usr/bin/env bash
# Builds the static page into build/web: index.html, parvilune-page.js (the
# view's page with the in-page engine) and parvilune-module.js (the plug-in,
# the simulated host and the mesh core as WebAssembly). Installs emscripten
# when missing (scripts/setup.sh web). npm packages go to build/web-npm.
# Serve the folder with any static server, or open its index.html.
# Usage: scripts/web.sh [OUTPUT_DIR]   (default build/web)   Environment: JOBS,
# PARVILUNE_WEB_PROFILE=ON (function names kept, for the profiler).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
output=${1:-build/web}
jobs=${JOBS:-6}
bash scripts/setup.sh web

# acorn for emscripten's JS optimizer, esbuild and three.js for the page
npm_dir=build/web-npm
mkdir -p "$npm_dir"
if ! cmp -s web/package-lock.json "$npm_dir/package-lock.json" || [[ ! -d $npm_dir/node_modules ]]; then
  cp web/package.json web/package-lock.json "$npm_dir/"
  (cd "$npm_dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
export NODE_PATH=$root/$npm_dir/node_modules

emcmake cmake -S . -B build/web-module -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPARVILUNE_WEB_PROFILE="${PARVILUNE_WEB_PROFILE:-OFF}" >/dev/null
cmake --build build/web-module -j "$jobs"
node web/build.mjs "$npm_dir/node_modules" build/web-module/web/parvilune-module.js "$output"

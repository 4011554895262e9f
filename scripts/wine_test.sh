#!/usr/bin/env bash
# Runs the real parvilune.tsx under wine: a fresh 32-bit wine prefix in a
# temporary directory, a private Xvfb display, no network where the machine
# allows a private network namespace, and bounded time for every step. The test
# host (wintest.exe) loads the module beside the test tsxapi.dll and drives it
# through the real registry, temporary files, message boxes and options dialog.
# Installs nothing: scripts/setup.sh brings wine, wine32:i386, xvfb.
#
# Usage: scripts/wine_test.sh [mingw-build-dir]   (default: build/win)
#   The build dir is configured and built here when its targets are missing or stale.
# Prints the screenshot's path and closes with "N passed, N failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/win}
[[ $build == /* ]] || build=$root/$build
jobs=${JOBS:-8}
(( jobs > 8 )) && jobs=8

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "[ OK ] $1"; }
fail() { failed=$((failed + 1)); echo "[FAIL] $1"; }
finish() {
  echo "wine: $passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit $?
}
now() { date +%s.%N; }
took() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

# ---- tools ---------------------------------------------------------------------
missing=()
for tool in wine wineserver wineboot Xvfb timeout i686-w64-mingw32-g++ cmake; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  fail "tools present (missing: ${missing[*]}; run scripts/setup.sh wine)"
  finish
fi

# ---- build ---------------------------------------------------------------------
t=$(now)
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARVILUNE_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw32.cmake" >/dev/null
fi
if timeout 600 cmake --build "$build" -j "$jobs" --target parvilune tsxapi wintest >"$build/wine-build.log" 2>&1; then
  pass "mingw build of parvilune.tsx, tsxapi.dll, wintest.exe ($(took "$t"))"
else
  tail -30 "$build/wine-build.log"
  fail "mingw build (log: $build/wine-build.log)"
  finish
fi
tsx=$build/plugin/parvilune.tsx
dll=$build/host/tsxapi.dll
exe=$build/wintest/wintest.exe

# ---- a private display and wine prefix ------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/parvilune-wine.XXXXXX")
xvfb_pid=""
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# a run stopped by a signal ends through the EXIT trap too
trap 'exit 130' INT; trap 'exit 143' TERM; trap 'exit 129' HUP

t=$(now)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -s $work/display ]]; then
  cat "$work/xvfb.log"
  fail "Xvfb started"
  finish
fi
export DISPLAY=:$(head -1 "$work/display")
pass "Xvfb on display $DISPLAY ($(took "$t"))"

# Without network where a private network namespace is allowed.
isolate=()
if command -v unshare >/dev/null 2>&1 && unshare -n true 2>/dev/null; then
  isolate=(unshare -n)
  echo "wine runs without network (private network namespace)"
else
  echo "note: no private network namespace here; wine needs none and is given no address"
fi

# Decorated=N: wine draws the caption bar itself, as Windows does, so that the
# screenshot shows it; Managed=N: no window manager runs on the display, so wine
# does not wait for one when a window goes away.
cat >"$work/x11.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Decorated"="N"
"Managed"="N"
REG
t=$(now)
if timeout -k 5 180 "${isolate[@]}" wineboot --init >"$work/wineboot.log" 2>&1 &&
   timeout -k 5 60 "${isolate[@]}" wine regedit /S 'Z:'"${work//\//\\}"'\x11.reg' >>"$work/wineboot.log" 2>&1; then
  pass "fresh wine prefix ($(took "$t"))"
else
  tail -20 "$work/wineboot.log"
  fail "fresh wine prefix"
  finish
fi

# ---- the test host ---------------------------------------------------------------
stage=$WINEPREFIX/drive_c/parvilune
mkdir -p "$stage/artifacts"
cp "$tsx" "$dll" "$exe" "$stage/"

t=$(now)
(cd "$stage" && timeout -k 5 240 "${isolate[@]}" wine 'C:\parvilune\wintest.exe' \
   'C:\parvilune\parvilune.tsx' 'C:\parvilune\artifacts') 2>&1 | tee "$work/wintest.log"
rc=${PIPESTATUS[0]}
summary=$(grep -E '^wintest: [0-9]+ passed, [0-9]+ failed' "$work/wintest.log" | tail -1)
if [[ -n $summary ]]; then
  p=$(sed -E 's/^wintest: ([0-9]+) passed, ([0-9]+) failed.*/\1/' <<<"$summary")
  f=$(sed -E 's/^wintest: ([0-9]+) passed, ([0-9]+) failed.*/\2/' <<<"$summary")
  passed=$((passed + p))
  failed=$((failed + f))
fi
if [[ $rc -eq 0 && -n $summary ]]; then
  pass "wintest.exe under wine ($(took "$t"))"
else
  [[ $rc -eq 124 ]] && echo "wintest.exe did not finish in time"
  fail "wintest.exe under wine, exit code $rc ($(took "$t"))"
fi

# ---- the screenshot ------------------------------------------------------------
mkdir -p "$build/artifacts"
shot=$build/artifacts/options-dialog.png
rm -f "$shot"
if [[ -s $stage/artifacts/options-dialog.png ]] &&
   head -c 8 "$stage/artifacts/options-dialog.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a'; then
  cp "$stage/artifacts/options-dialog.png" "$shot"
  pass "options dialog screenshot: $shot"
else
  fail "options dialog screenshot saved as PNG"
fi

finish

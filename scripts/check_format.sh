#!/usr/bin/env bash
# Checks that the tracked C++ sources are formatted as .clang-format says.
# Prints each file that clang-format would change, with the changes, and fails
# when there is one. The style was set with clang-format 14 (Debian 12);
# another major version may format some constructs differently.
# Usage: scripts/check_format.sh [--fix]   (--fix rewrites the files in place)
# Environment: CLANG_FORMAT (default clang-format).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tool=${CLANG_FORMAT:-clang-format}
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "check_format.sh: $tool not found (bash scripts/setup.sh format)" >&2
  exit 2
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  "$tool" -i --style=file "${files[@]}"
  echo "formatted ${#files[@]} files"
  exit 0
fi

bad=0
for f in "${files[@]}"; do
  if ! "$tool" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    bad=$((bad + 1))
    echo "--- $f"
    diff -u "$f" <("$tool" --style=file "$f") | tail -n +3 || true
  fi
done
if [[ $bad -gt 0 ]]; then
  echo "format: $bad of ${#files[@]} files differ from .clang-format (scripts/check_format.sh --fix)" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says ($("$tool" --version | head -1))"

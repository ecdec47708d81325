#!/usr/bin/env bash
# Checks that every tracked C and C++ source is laid out as .clang-format
# says; lists each file that is not and fails. Changes nothing: to mend the
# layout, run clang-format -i on the files it names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "format check: no tracked sources found (not a git checkout?)"
  exit 1
fi

unformatted=()
for f in "${files[@]}"; do
  clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -ne 0 ]; then
  printf 'not formatted: %s\n' "${unformatted[@]}"
  echo "format check: ${#unformatted[@]} of ${#files[@]} files differ from .clang-format (clang-format -i FILE mends them)"
  exit 1
fi
echo "format check: ${#files[@]} files as .clang-format says"

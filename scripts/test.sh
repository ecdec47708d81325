#!/usr/bin/env bash
# Runs every test: the native suite, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows module under wine, and a bounded
# fuzzing run of the exports, the profile reader and the sound-file input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

# Build folders, changeable so that several people can test one tree.
native=${MT63_NATIVE_BUILD:-build}
sanitized=${MT63_SANITIZER_BUILD:-build-asan}
windows=${MT63_WINDOWS_BUILD:-build-win32}

jobs=$(nproc)
# Every stage runs even when an earlier one failed; the script fails at the end.
failed=()

echo "== native build and tests"
bash scripts/build.sh "$native" && ctest --test-dir "$native" --output-on-failure -j "$jobs" || failed+=(native)

echo "== sanitizer build and tests"
bash scripts/build.sh "$sanitized" -DMT63_SANITIZE=ON -DMT63_BUILD_BENCH=OFF &&
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$sanitized" --output-on-failure -j "$jobs" || failed+=(sanitizer)

echo "== Windows build, tests under wine"
# One virtual display for the whole wine run.
bash scripts/build.sh "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.toolchain.cmake" &&
  xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/wine-tests.sh "$windows" -j "$jobs" || failed+=(wine)

echo "== fuzzing (bounded)"
bash scripts/fuzz.sh 30 || failed+=(fuzz)

if [ ${#failed[@]} -ne 0 ]; then
  echo "== failed: ${failed[*]}"
  exit 1
fi
echo "== all test suites passed"

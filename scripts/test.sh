#!/usr/bin/env bash
# Runs every test: the layout check, the native suite, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Windows module under
# wine, the native and Windows trees in Release, and a bounded fuzzing run of
# the exports, the profile reader and the sound-file input. Every tree is built
# with warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

# Build folders, changeable so that several people can test one tree.
native=${MT63_NATIVE_BUILD:-build}
sanitized=${MT63_SANITIZER_BUILD:-build-asan}
windows=${MT63_WINDOWS_BUILD:-build-win32}
native_release=${MT63_NATIVE_RELEASE_BUILD:-build-release}
windows_release=${MT63_WINDOWS_RELEASE_BUILD:-build-win32-release}
toolchain="$root/cmake/mingw-i686.toolchain.cmake"

jobs=$(nproc)
# Every stage runs even when an earlier one failed; the script fails at the end.
failed=()

echo "== source layout"
bash scripts/format-check.sh || failed+=(format)

echo "== native build and tests"
bash scripts/build.sh "$native" -DMT63_WERROR=ON && ctest --test-dir "$native" --output-on-failure -j "$jobs" || failed+=(native)

echo "== sanitizer build and tests"
bash scripts/build.sh "$sanitized" -DMT63_WERROR=ON -DMT63_SANITIZE=ON -DMT63_BUILD_BENCH=OFF &&
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$sanitized" --output-on-failure -j "$jobs" || failed+=(sanitizer)

echo "== Windows build, tests under wine"
# One virtual display for the whole wine run.
bash scripts/build.sh "$windows" -DMT63_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$toolchain" &&
  xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/wine-tests.sh "$windows" -j "$jobs" || failed+=(wine)

echo "== Release builds: native with its tests, Windows built only"
# Optimisation finds warnings (and faults) that the other trees do not show.
bash scripts/build.sh "$native_release" -DMT63_WERROR=ON -DCMAKE_BUILD_TYPE=Release &&
  ctest --test-dir "$native_release" --output-on-failure -j "$jobs" || failed+=(native-release)
bash scripts/build.sh "$windows_release" -DMT63_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" || failed+=(windows-release)

echo "== fuzzing (bounded)"
bash scripts/fuzz.sh 30 || failed+=(fuzz)

if [ ${#failed[@]} -ne 0 ]; then
  echo "== failed: ${failed[*]}"
  exit 1
fi
echo "== all test suites passed"

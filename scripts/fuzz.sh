#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, and runs each for a bounded time
# from its seed corpus in fuzz/corpus/<target>. Fails on the first crash,
# leak, sanitizer report or broken promise; the input that caused it is left
# in build-fuzz/artifacts/.
#   fuzz.sh [seconds per target]   (default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build="$root/build-fuzz"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

# Warnings are errors here too, as in every tree the test command builds.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMT63_WERROR=ON -DMT63_BUILD_FUZZ=ON -DMT63_BUILD_TESTS=OFF -DMT63_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target fuzz_exports fuzz_profile fuzz_sound_file

mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in exports profile sound_file; do
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  work="$build/corpus/$target"
  mkdir -p "$work"
  echo "== fuzz_$target for ${seconds}s"
  "$build/fuzz/fuzz_$target" "$work" "$root/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/${target}-" 2>"$build/fuzz_$target.log" || {
    tail -n 60 "$build/fuzz_$target.log"
    echo "fuzz_$target failed; the input is in $build/artifacts/"
    exit 1
  }
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$build/fuzz_$target.log" || true
done
echo "fuzzing: no crash"

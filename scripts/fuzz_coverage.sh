#!/usr/bin/env bash
# Line and branch coverage of module/ (and of the receive gate in
# module/receive_path.cpp) reached by the exports fuzzer from a corpus:
#   fuzz_coverage.sh CORPUS_DIR...
# Builds fuzz_exports with clang's source coverage in build-fuzz-cov, runs
# every input of the folders once and prints llvm-cov's report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz-cov"
flags="-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping -Wno-error"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMT63_BUILD_FUZZ=ON -DMT63_BUILD_TESTS=OFF -DMT63_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" --parallel 4 --target fuzz_exports >/dev/null
rm -f "$build"/*.profraw
LLVM_PROFILE_FILE="$build/run-%p.profraw" "$build/fuzz/fuzz_exports" -runs=0 "$@" >/dev/null 2>&1
llvm-profdata merge -sparse "$build"/*.profraw -o "$build/exports.profdata"
llvm-cov report "$build/fuzz/fuzz_exports" -instr-profile="$build/exports.profdata" \
  "$root/module/" | sed "s|$root/||"

#!/usr/bin/env bash
# The main job: builds the module, its Windows DLL and the tools, then shows
# what the module reports to a host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh build
bash scripts/build.sh build-win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.toolchain.cmake"

echo "Native module: build/module/libKQ_MT63.so; Windows module: build-win32/bin/KQ_MT63.dll"
build/module/describe_module build/module/libKQ_MT63.so

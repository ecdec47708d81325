#!/usr/bin/env bash
# The main job: builds the module, its Windows DLL and the tools, shows what
# the module reports to a host, then sends a paragraph of text as MT63 audio
# through a noisy channel and decodes it again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
native=${MT63_NATIVE_BUILD:-build}
windows=${MT63_WINDOWS_BUILD:-build-win32}
bash scripts/install-deps.sh
bash scripts/build.sh "$native"
bash scripts/build.sh "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.toolchain.cmake"

echo "Native module: $native/module/libKQ_MT63.so; Windows module: $windows/bin/KQ_MT63.dll"
"$native/module/describe_module" "$native/module/libKQ_MT63.so"
echo
# The demo's settings come from its own profile, so a user's stay untouched.
profile_dir=$(mktemp -d)
trap 'rm -rf "$profile_dir"' EXIT
KQ_MT63_PROFILE="$profile_dir/KQ_MT63" "$native/tools/mt63" demo

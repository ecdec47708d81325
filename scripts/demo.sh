#!/usr/bin/env bash
# The main job: builds the module and the mt63 tool, then shows the mode.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh build
echo "(the text -> MT63 audio -> text demo arrives with the modem)"

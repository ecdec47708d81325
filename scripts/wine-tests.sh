#!/usr/bin/env bash
# Runs the Windows build's tests under wine in a fresh prefix:
# wine-tests.sh BUILD_DIR [ctest options...]. Expects a display (scripts/test.sh
# runs it under xvfb-run) for the tests that open dialogs.
set -euo pipefail
build=$1; shift

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kq_mt63-wine.XXXXXX")
export WINEPREFIX
cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# Wine's server and background services start with the first program; with
# every standard stream on /dev/null they do not hold ctest's pipes open.
# (wineserver -p exits 2 when a server already runs.)
start_wine() {
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1
}
start_wine
# A virtual desktop: without it every closing dialog stalls for seconds.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f </dev/null >/dev/null 2>&1
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true
start_wine

ctest --test-dir "$build" --output-on-failure "$@"

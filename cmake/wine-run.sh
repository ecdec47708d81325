#!/usr/bin/env bash
# Runs a Windows program under wine, headless and quiet: wine-run.sh PROGRAM [ARGS...]
# WINEPREFIX is used when set (scripts/test.sh makes a fresh one per run);
# otherwise a prefix of this user's in the temporary folder.
set -euo pipefail
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/kq_mt63-wine-$(id -u)}
mkdir -p "$WINEPREFIX"

# The first program in a prefix starts wine's server and background services.
# Started from here with every standard stream on /dev/null, they do not hold
# the pipes of the caller (ctest would wait for them). Serialised, so that two
# tests never set up one prefix at the same time.
(
  flock 9
  # 9>&-: the lasting server must not inherit (and so keep) the lock.
  if wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX/.kq_mt63-warm-up.lock"

exec wine "$@"

#!/usr/bin/env bash
# Runs setup_dialog_host for one scenario under wine, with wine's virtual
# desktop on (without it every EndDialog stalls), and takes the screenshots
# the host asks for.
#   run_dialog_test.sh HOST SCENARIO SCREENSHOT_FOLDER
# Inside the wine suite (scripts/wine-tests.sh: a display and a prepared
# prefix in $DISPLAY and $WINEPREFIX) it uses those. Run alone, it uses the
# prefix $KQ_DIALOG_WINEPREFIX of the dialog tests' own and, without a
# display, brings a virtual one for this run.
set -uo pipefail
host=$1
scenario=$2
shots=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
wine_run=$root/cmake/wine-run.sh

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" env -u WINEPREFIX KQ_DIALOG_OWN_DISPLAY=1 bash "$0" "$@"
fi
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=${KQ_DIALOG_WINEPREFIX:?the dialog tests need a prefix}
  own_prefix=1
fi

mkdir -p "$WINEPREFIX" "$shots"
if [ "$own_prefix" -eq 1 ]; then
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.kq_virtual_desktop" ]; then
      "$wine_run" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1 9>&-
      "$wine_run" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f </dev/null >/dev/null 2>&1 9>&-
      # The desktop setting is read when the prefix's server starts.
      wineserver -k 9>&-
      wineserver -w 9>&-
      touch "$WINEPREFIX/.kq_virtual_desktop"
    fi
  ) 9>"$WINEPREFIX/.kq_dialog.lock"
fi

rm -f screenshot-request screenshot-done
"$wine_run" "$host" "$scenario" </dev/null &
pid=$!
shot_failed=0
while kill -0 "$pid" 2>/dev/null; do
  if [ -f screenshot-request ]; then
    name=$(cat screenshot-request)
    rm -f screenshot-request
    if import -window root "$shots/$name.png"; then
      echo "screenshot: $shots/$name.png"
    else
      echo "screenshot $name failed"
      shot_failed=1
    fi
    touch screenshot-done
  fi
  sleep 0.1
done
wait "$pid"
rc=$?
rm -f screenshot-done
# This run's display goes away with it, and with it the prefix's desktop.
if [ -n "${KQ_DIALOG_OWN_DISPLAY:-}" ] && [ "$own_prefix" -eq 1 ]; then
  wineserver -k
  wineserver -w
fi
[ "$rc" -eq 0 ] && [ "$shot_failed" -ne 0 ] && rc=1
exit "$rc"

#!/usr/bin/env bash
# The Windows DLL under wine beside the native module, in one run, through
# the same timing host (bench/timing/module_timing_host.cpp) built for each:
#   dll-vs-native.sh [NATIVE_BUILD] [WINDOWS_BUILD] [RATE] [REPETITIONS]
# (defaults build, build-win32, 48000, 5). Both runs are pinned to the same
# processor. Prints a markdown table of real-time factors and the DLL's time
# over the native module's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=$root/${1:-build}
windows=$root/${2:-build-win32}
rate=${3:-48000}
repetitions=${4:-5}
host=$native/bench/timing/module_timing_host
dll_host=$windows/bin/module_timing_host.exe
for f in "$host" "$native/module/libKQ_MT63.so" "$dll_host" "$windows/bin/KQ_MT63.dll"; do
  if [ ! -f "$f" ]; then
    echo "dll-vs-native.sh: $f is missing (build both trees first)" >&2
    exit 1
  fi
done
cpu=${MT63_TIMING_CPU:-$(( $(nproc) - 1 ))}

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kq_mt63-timing.XXXXXX")
export WINEPREFIX
cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1

# "... transmit 1234x receive 567x ..." -> "1234 567"
factors() { sed -E 's/.* transmit ([0-9]+)x receive ([0-9]+)x.*/\1 \2/'; }

echo "| mode | native tx | DLL tx | DLL/native time | native rx | DLL rx | DLL/native time |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for bandwidth in 500 1000 2000; do
  for interleave in 0 1; do
    label="$bandwidth$([ "$interleave" = 0 ] && echo S || echo L)"
    read -r ntx nrx < <(taskset -c "$cpu" "$host" "$native/module/libKQ_MT63.so" \
      "$bandwidth" "$interleave" "$rate" "$repetitions" | factors)
    read -r wtx wrx < <(cd "$windows/bin" && taskset -c "$cpu" wine module_timing_host.exe \
      KQ_MT63.dll "$bandwidth" "$interleave" "$rate" "$repetitions" </dev/null 2>/dev/null | tr -d '\r' | factors)
    awk -v l="$label" -v a="$ntx" -v b="$wtx" -v c="$nrx" -v d="$wrx" \
      'BEGIN { printf "| %s | %d | %d | %.2f | %d | %d | %.2f |\n", l, a, b, a / b, c, d, c / d }'
  done
done
echo
echo "host rate $rate Hz, best of $repetitions runs each, processor $cpu; real-time factor = seconds of audio per second"

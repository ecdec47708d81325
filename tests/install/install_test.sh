#!/usr/bin/env bash
# Installs a build tree into a temporary prefix as a user or packager would,
# checks what lands there, and builds and runs the example host against the
# installed header and pkg-config file alone.
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR VERSION SOVERSION CC [CFLAGS...]
# LIBDIR is the library folder relative to the prefix; CFLAGS are the tree's
# own (the sanitizer tree's library needs its runtime in the host too).
set -euo pipefail
build=$1 source=$2 libdir=$3 version=$4 soversion=$5 cc=$6
shift 6
work=$(mktemp -d "${TMPDIR:-/tmp}/kq_mt63-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
}

for file in bin/mt63 include/KQ_MT63.h "$libdir/libKQ_MT63.so.$version" "$libdir/pkgconfig/KQ_MT63.pc" \
  share/man/man1/mt63.1 share/bash-completion/completions/mt63; do
  [ -f "$prefix/$file" ] || fail "$file not installed"
done
# The development link and the SONAME link point at the versioned file.
for link in "libKQ_MT63.so" "libKQ_MT63.so.$soversion"; do
  [ "$(readlink -f "$prefix/$libdir/$link")" = "$(readlink -f "$prefix/$libdir/libKQ_MT63.so.$version")" ] ||
    fail "$libdir/$link does not lead to libKQ_MT63.so.$version"
done
soname=$(objdump -p "$prefix/$libdir/libKQ_MT63.so.$version" 2>/dev/null | awk '$1 == "SONAME" { print $2 }' || true)
[ "$soname" = "libKQ_MT63.so.$soversion" ] || fail "SONAME is '$soname', not libKQ_MT63.so.$soversion"

# One version everywhere: the tool, the pkg-config file, the library's name.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
pc_version=$(pkg-config --modversion KQ_MT63) || fail "pkg-config does not find KQ_MT63"
tool_version=$("$prefix/bin/mt63" --version) || fail "mt63 --version failed"
[ "$pc_version" = "$version" ] || fail "pkg-config says version '$pc_version', the build $version"
[ "$tool_version" = "mt63 $version" ] || fail "mt63 --version says '$tool_version', the build $version"
[ "$(pkg-config --variable=prefix KQ_MT63)" = "$prefix" ] || fail "the pkg-config file names another prefix"

# The manual page renders without warnings and shows every command.
if command -v man >/dev/null; then
  MANWIDTH=80 MANPAGER=cat man --warnings -l "$prefix/share/man/man1/mt63.1" >"$work/man.txt" 2>"$work/man.err" ||
    fail "man -l failed"
  [ ! -s "$work/man.err" ] || fail "man -l warns: $(cat "$work/man.err")"
  grep -q 'mt63 - send and receive text in the MT63 radio mode' "$work/man.txt" || fail "the page has no NAME line"
  for command in tx rx station channel demo setup config devices waterfall; do
    grep -qE "^ +$command( |$)" "$work/man.txt" || fail "the page does not describe '$command'"
  done
else
  echo "man is not installed: the page is not rendered"
fi

# The completion offers the commands, an option's fixed values and the keys of config set.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _mt63; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$prefix/share/bash-completion/completions/mt63" "$@"
}
[ "$(complete_words mt63 ch)" = "channel" ] || fail "completion of 'mt63 ch' is '$(complete_words mt63 ch)'"
[ "$(complete_words mt63 w)" = "waterfall" ] || fail "completion of 'mt63 w' is '$(complete_words mt63 w)'"
[ "$(complete_words mt63 channel --fading mo)" = "moderate" ] || fail "completion of a fading preset"
[ "$(complete_words mt63 rx --no-s)" = "--no-squelch" ] || fail "completion of an rx option"
[ "$(complete_words mt63 rx --squelch o)" = "off" ] || fail "completion of a text gate"
[ "$(complete_words mt63 station --pl)" = "--playback" ] || fail "completion of a station option"
[ "$(complete_words mt63 config set fi)" = "filter" ] || fail "completion of a config key"

# The example host, from the installed header and pkg-config file only.
# shellcheck disable=SC2046
if "$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror "$@" "$source/examples/host_loopback.c" \
  $(pkg-config --cflags --libs KQ_MT63) -o "$work/host_loopback" 2>"$work/cc.log"; then
  # Its own profile: the defaults, whatever the user running the tests has.
  for rate in 48000 11025; do
    if ! KQ_MT63_PROFILE="$work/profile" LD_LIBRARY_PATH="$prefix/$libdir" "$work/host_loopback" "$rate" \
      >"$work/host.log" 2>&1; then
      cat "$work/host.log"
      fail "the example host did not get its message back at $rate samples per second"
    fi
  done
  cat "$work/host.log"
else
  cat "$work/cc.log"
  fail "the example host does not build against the installed files"
fi

[ "$failures" -eq 0 ] || exit 1
echo "installed tree complete; the example host sent and decoded its message"

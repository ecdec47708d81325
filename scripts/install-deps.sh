#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian machine:
#   install-deps.sh native   the Linux tool and library, with their tests:
#                            compilers, CMake, the libraries, GoogleTest
#   install-deps.sh [full]   all of that and what the whole test command and
#                            the demo need besides: the mingw-w64 cross
#                            compiler, wine (32-bit, hence the i386
#                            architecture), a virtual display for the dialog
#                            tests, clang for fuzzing and the layout check
# Safe to run again; needs root (or sudo) for apt-get.
set -euo pipefail
set_name=${1:-full}

native=(
  cmake ninja-build g++ pkg-config binutils
  libsndfile1-dev libcli11-dev libglib2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  man-db
)
full=(
  "${native[@]}"
  libfftw3-dev libsoxr-dev
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-i686 wine wine32:i386 fonts-wine fonts-liberation
  xvfb xauth imagemagick
  portaudio19-dev libhamlib-dev libhamlib-utils libcairo2-dev libreadline-dev
  pulseaudio pulseaudio-utils libasound2-plugins
)
case $set_name in
  native) packages=("${native[@]}") ;;
  full) packages=("${full[@]}") ;;
  *)
    echo "install-deps.sh: unknown set '$set_name' (native or full)" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ "$set_name" = full ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a fresh Debian
# machine: compilers, libraries, the mingw-w64 cross compiler, wine (32-bit,
# hence the i386 architecture) and a virtual display for the dialog tests.
# Safe to run again; needs root (or sudo) for apt-get.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libcli11-dev libglib2.0-dev
  libfftw3-dev libsoxr-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 wine wine32:i386 fonts-wine fonts-liberation
  xvfb xauth imagemagick
  portaudio19-dev libhamlib-dev libhamlib-utils libcairo2-dev libreadline-dev
  pulseaudio pulseaudio-utils libasound2-plugins
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Cross builds for other machines; today aarch64 (64-bit ARM Linux phones and tablets).
#
#   tools/cross.sh aarch64                 install what is missing, build build-aarch64/ and
#                                          run its tests in an emulated ARM system
#   tools/cross.sh aarch64 build           only install and build
#   tools/cross.sh aarch64 test [ARGS...]  run the tests (ctest ARGS) of a finished build
#   tools/cross.sh aarch64 compare         render every example on ARM and on this machine and
#                                          compare the files byte for byte
#   tools/cross.sh aarch64 run PROGRAM [ARGS...]
#                                          run PROGRAM (a path under the project, such as
#                                          build-aarch64/tonkel) in the ARM system, from the
#                                          project's root: paths relative to the root mean
#                                          the same files there; returns its exit status,
#                                          standard output and error
#
# The arm64 libraries come from Debian's :arm64 packages unpacked into a sysroot (none is
# installed on this machine); the emulated system is Debian's arm64 kernel under
# qemu-system-aarch64 with the sysroot as its root. Both are cached in .cache/aarch64/ (or
# $TONKEL_CACHE_DIR/aarch64/), so only the first run downloads anything.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

# This machine's tools for the cross build and the emulated system.
host_packages=(crossbuild-essential-arm64 qemu-system-arm cpio pkg-config cmake)
# The arm64 packages the build links against (their dependencies come along), and what the
# emulated system needs besides. A new library of the project adds its -dev package here.
arm64_packages=(
  librtaudio-dev libjack-jackd2-dev libsndfile1-dev libsoxr-dev libcli11-dev
  libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev
  busybox-static
)

arch="${1:-}"
[ "$arch" = "aarch64" ] || { echo "usage: tools/cross.sh aarch64 [build|test|compare|run PROGRAM ARGS...]" >&2; exit 2; }
shift
what="${1:-all}"
[ $# -gt 0 ] && shift
cache="${TONKEL_CACHE_DIR:-$root/.cache}/aarch64"
guest="$root/tools/aarch64-guest"
build="$root/build-aarch64"

install_host_packages() {
  local missing=() p
  for p in "${host_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # apt-get download of arm64 packages needs apt to know the architecture; nothing of it is
  # installed.
  local foreign_missing=0
  dpkg --print-foreign-architectures | grep -qx arm64 || foreign_missing=1
  [ ${#missing[@]} -eq 0 ] && [ $foreign_missing -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  [ $foreign_missing -eq 1 ] && $sudo dpkg --add-architecture arm64
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    echo "tonkel: installing ${missing[*]}"
    $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

prepare() {
  install_host_packages
  TONKEL_CACHE_DIR="$(dirname "$cache")" "$guest/sysroot.sh" "$cache/sysroot" "${arm64_packages[@]}"
}

do_build() {
  prepare
  export TONKEL_CACHE_DIR="$(dirname "$cache")"
  cmake --preset aarch64 >/dev/null
  cmake --build --preset aarch64 -j "${TONKEL_JOBS:-$(nproc)}"
}

case "$what" in
  build) do_build ;;
  *) echo "tonkel: unknown cross.sh command: $what" >&2; exit 2 ;;
esac

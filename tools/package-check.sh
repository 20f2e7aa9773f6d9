#!/usr/bin/env bash
# Installs a package tools/package.sh made on a fresh Debian 12 of its architecture and plays it
# there (tools/package-play.sh): both programs answer --help, draw their window offscreen, and
# examples/demo.tks renders to the same bytes as the release build's program renders it.
#
#   tools/package-check.sh root           make (or find) the fresh Debian 12 amd64 root only
#   tools/package-check.sh [amd64|arm64]  install and play
#
# amd64 is installed with apt-get into a fresh Debian 12 root (debootstrap's minbase from the
# mirror apt uses here; the root and the packages it downloaded are kept in
# $TONKEL_CACHE_DIR/debian12-amd64/). arm64 is installed with dpkg in the emulated ARM system,
# booted on a tree of the package's dependencies and dpkg (resolved by apt as for an empty
# arm64 machine, unpacked as tools/cross.sh's sysroot is, with a dpkg database of them), so
# dpkg checks the dependencies there.
set -euo pipefail
. "$(dirname "$0")/package-lib.sh"
cd "$tonkel_root"
what="${1:-amd64}"
case "$what" in root | amd64 | arm64) ;; *) echo "usage: tools/package-check.sh [root|amd64|arm64]" >&2; exit 2 ;; esac
# debootstrap and chroot need root.
if [ "$what" != arm64 ] && [ "$(id -u)" -ne 0 ]; then
  exec sudo env "TONKEL_CACHE_DIR=$TONKEL_CACHE_DIR" ${TONKEL_NATIVE_DIR:+"TONKEL_NATIVE_DIR=$TONKEL_NATIVE_DIR"} "$0" "$@"
fi
package_host_packages
cache="$TONKEL_CACHE_DIR/debian12-amd64"
base="$cache/minbase.tar"

# The fresh Debian 12 (minbase), made once and kept as a tar file.
make_root() {
  mkdir -p "$cache/archives"
  exec 9>"$cache/lock"
  flock 9
  [ -f "$base" ] && return 0
  local mirror fresh="$cache/minbase.new"
  mirror="$(apt-get indextargets --format '$(REPO_URI)' 'Codename: bookworm' 'Created-By: Packages' | head -n1)"
  mirror="${mirror:-http://deb.debian.org/debian/}"
  echo "tonkel: making a fresh Debian 12 (minbase) from $mirror"
  rm -rf "$fresh"
  debootstrap --variant=minbase --arch=amd64 bookworm "$fresh" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 20 "$cache/debootstrap.log" >&2; exit 1; }
  cp /etc/resolv.conf "$fresh/etc/resolv.conf"
  chroot "$fresh" apt-get update -qq
  chroot "$fresh" apt-get clean
  tar -C "$fresh" -cf "$base.tmp" .
  mv "$base.tmp" "$base"
  rm -rf "$fresh"
}

# Compares what the installed package made in FOLDER with the release build's own.
compare_play() {
  local arch="$1" dir="$2" reference="$package_out/demo.build-tree.wav" native failed=0 f
  native="$(package_build_dir amd64)"
  "$native/tonkel" --script examples/demo.tks --in examples/voice.wav --out "$reference" 2>/dev/null
  for f in help.txt help-two-button.txt; do
    grep -q -- '--script' "$dir/$f" || { echo "tonkel: $arch: --help said no options ($f)" >&2; failed=1; }
  done
  for f in shot.png shot-two-button.png; do
    [ "$(head -c 8 "$dir/$f" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
      { echo "tonkel: $arch: the window drew no picture ($f)" >&2; failed=1; }
  done
  if cmp -s "$reference" "$dir/demo.wav"; then
    echo "tonkel: $arch package: --help answers, the windows draw offscreen, examples/demo.tks renders the same bytes as the build tree"
  else
    echo "tonkel: $arch package renders examples/demo.tks differently from the build tree: $(cmp "$reference" "$dir/demo.wav" 2>&1 | head -n1)" >&2
    failed=1
  fi
  return "$failed"
}

check_amd64() {
  local deb run
  deb="$(deb_of amd64)"
  [ -f "$deb" ] || { echo "tonkel: no $deb; run tools/package.sh amd64" >&2; exit 1; }
  make_root
  run="$package_out/check-amd64"
  rm -rf "$run"
  mkdir -p "$run/root"
  tar -C "$run/root" -xf "$base"
  cp /etc/resolv.conf "$run/root/etc/resolv.conf"
  # The packages downloaded before come along (apt checks them against its lists).
  find "$cache/archives" -name '*.deb' -exec cp -l {} "$run/root/var/cache/apt/archives/" \;
  cp "$deb" "$run/root/tmp/"
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o Dpkg::Use-Pty=0 install --no-install-recommends
             "/tmp/$(basename "$deb")")
  if ! chroot "$run/root" "${apt[@]}" >"$run/apt.log" 2>&1; then
    # Lists older than the mirror's packages: read them again once.
    chroot "$run/root" apt-get update -qq
    chroot "$run/root" "${apt[@]}" >"$run/apt.log" 2>&1 || { tail -n 30 "$run/apt.log" >&2; exit 1; }
  fi
  find "$run/root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -n {} "$cache/archives/" \;
  echo "tonkel: amd64 package installed with apt-get into a fresh Debian 12 ($(grep -c '^Setting up' "$run/apt.log") packages set up)"
  flock -u 9
  cp tools/package-play.sh "$run/root/tmp/play.sh"
  mkdir -p "$run/root/tmp/played"
  chroot "$run/root" env -i PATH=/usr/bin:/bin HOME=/tmp LANG=C.UTF-8 sh /tmp/play.sh / /tmp/played ||
    { echo "tonkel: the installed package did not play on Debian 12 amd64" >&2; exit 1; }
  mv "$run/root/tmp/played" "$run/played"
  rm -rf "$run/root"
  compare_play amd64 "$run/played"
}

check_arm64() {
  local deb cache_arm="$TONKEL_CACHE_DIR/aarch64" depends tree run
  deb="$(deb_of arm64)"
  [ -f "$deb" ] || { echo "tonkel: no $deb; run tools/package.sh arm64" >&2; exit 1; }
  tools/cross.sh aarch64 sysroot >/dev/null
  # The fresh machine: what the package depends on (the first of each set of alternatives, as
  # apt picks it) and dpkg, unpacked from Debian's arm64 packages with what they depend on, and
  # a dpkg database saying so. No maintainer script of theirs runs (this machine cannot run
  # arm64 programs), but dpkg checks tonkel's dependencies against that database.
  mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep .)
  tools/aarch64-guest/sysroot.sh "$cache_arm/installed" "${depends[@]}" dpkg libc-bin busybox-static
  tree="$(realpath "$cache_arm/installed")"
  [ -f "$tree/.tonkel-packages" ] || { echo "tonkel: $tree has no package list; remove it and run again" >&2; exit 1; }
  if [ ! -f "$tree/var/lib/dpkg/status" ]; then
    local debs=() name version a
    while IFS='=' read -r name version a; do
      debs+=("$cache_arm/debs/${name}_${version//:/%3a}_$a.deb")
    done <"$tree/.tonkel-packages"
    dpkg_database "$tree/var/lib/dpkg" "" "${debs[@]}"
  fi
  run="$package_out/check-arm64"
  rm -rf "$run"
  mkdir -p "$run/played"
  cp "$deb" "$run/"
  # In the ARM system: dpkg installs the package (its dependencies checked, its files unpacked,
  # its postinst run) into a folder of the guest's memory, with the tree's database; then the
  # installed programs play, on the tree's libraries.
  cat >"$run/install.sh" <<'INSTALL'
#!/bin/sh
set -e
cd "$(dirname "$0")"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
cp -a /sysroot/var/lib/dpkg /tmp/dpkg
mkdir -p /tmp/installed
/usr/bin/dpkg --admindir=/tmp/dpkg --instdir=/tmp/installed --force-script-chrootless -i ./tonkel_*_arm64.deb >dpkg.log 2>&1 ||
  { cat dpkg.log >&2; exit 1; }
/usr/bin/dpkg-query --admindir=/tmp/dpkg -W -f='${Status} ${Version}\n' tonkel >installed.txt
sh "$1" /tmp/installed "$(pwd)/played"
INSTALL
  chmod 755 "$run/install.sh"
  export TONKEL_AARCH64_SYSROOT="$tree"
  tools/aarch64-guest/guest.sh start
  trap 'tools/aarch64-guest/guest.sh stop' EXIT
  tools/aarch64-guest/run "$run/install.sh" "$tonkel_root/tools/package-play.sh" ||
    { echo "tonkel: the arm64 package did not install or play in the emulated ARM system" >&2; exit 1; }
  tools/aarch64-guest/guest.sh stop
  trap - EXIT
  grep -q '^install ok installed ' "$run/installed.txt" ||
    { echo "tonkel: dpkg did not install the arm64 package: $(cat "$run/installed.txt")" >&2; exit 1; }
  echo "tonkel: arm64 package installed with dpkg in the emulated ARM system ($(wc -l <"$tree/.tonkel-packages") packages beneath it)"
  compare_play arm64 "$run/played"
}

case "$what" in
  root) make_root ;;
  amd64) timed "package check amd64" check_amd64 ;;
  arm64) timed "package check arm64" check_arm64 ;;
esac

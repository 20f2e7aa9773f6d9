#!/usr/bin/env bash
# Debian packages of tonkel, to install it like any other program.
#
#   tools/package.sh [amd64|arm64]        build the release (both programs) and make
#                                         build-package/tonkel_VERSION_ARCH.deb: the programs,
#                                         their launchers and icon, the AppStream description, the
#                                         manual page, the accelerometer's udev rule, the examples
#                                         and the README; dependencies from the binaries
#                                         (dpkg-shlibdeps; arm64's against the cross build's
#                                         sysroot); lintian must find no error
#   tools/package.sh check [amd64|arm64]  install that package on a fresh Debian 12 of its
#                                         architecture and play it there (below)
#
# VERSION is the project's, from the top-level CMakeLists.txt. The arm64 build is a cross build
# (tools/cross.sh makes its sysroot); its manual page comes from this machine's build, since the
# page is made by running the programs.
#
# The check: amd64 is installed with apt-get into a fresh Debian 12 root (debootstrap's
# minbase from the mirror apt uses here; the root and the packages it downloaded are kept in
# $TONKEL_CACHE_DIR/debian12-amd64/). arm64 is installed with dpkg in the emulated ARM system,
# booted on a tree of the package's dependencies and dpkg (resolved by apt as for an empty arm64
# machine, unpacked as tools/cross.sh's sysroot is, with a dpkg database of them), so dpkg
# checks the dependencies there. In both, the two programs answer --help, draw their window
# offscreen (--screenshot), and examples/demo.tks renders to the same bytes as the build tree's
# build/tonkel renders it.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
out="$root/build-package"
export TONKEL_CACHE_DIR="${TONKEL_CACHE_DIR:-$root/.cache}"
jobs="${TONKEL_JOBS:-$(nproc)}"
[ "$jobs" -gt 4 ] && jobs=4

# What packaging and its check need on this machine.
host_packages=(dpkg-dev lintian librsvg2-bin desktop-file-utils appstream debootstrap groff-base)

version="$(sed -n 's/^project(tonkel VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "tonkel: no version in CMakeLists.txt's project()" >&2; exit 1; }
maintainer="tonkel developers <tonkel@users.noreply.github.com>"
# Files and the changelog carry the last commit's time, so the same tree makes the same package.
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
export SOURCE_DATE_EPOCH

usage() {
  echo "usage: tools/package.sh [amd64|arm64] | tools/package.sh check [amd64|arm64]" >&2
  exit 2
}

# shellcheck source=tools/need_packages.sh
. "$root/tools/need_packages.sh"
install_host_packages() { need_packages_as tonkel "${host_packages[@]}"; }

deb_of() { echo "$out/tonkel_${version}_$1.deb"; }

# Debian's flags for ARCH's packages (optimisation and hardening: stack protector, fortified
# functions, read-only relocations bound at start), without debug information, which the
# package would strip.
flags() {  # ARCH
  local cxx ld
  cxx="$(DEB_HOST_ARCH="$1" dpkg-buildflags --get CPPFLAGS) $(DEB_HOST_ARCH="$1" dpkg-buildflags --get CXXFLAGS)"
  ld="$(DEB_HOST_ARCH="$1" dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
  cxx="$(sed 's/\(^\| \)-g\( \|$\)/ /g' <<<"$cxx")"
  # The cross toolchain's own flag, which a command line's flags replace.
  [ "$1" = arm64 ] && cxx="$cxx -Wno-psabi"
  printf '%s\n' -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE= "-DCMAKE_CXX_FLAGS=$cxx" \
    "-DCMAKE_EXE_LINKER_FLAGS=$ld" -DTONKEL_BUILD_BENCH=OFF
}

# This machine's release build: the amd64 package's programs, and the manual page for both.
build_native() {
  local dir="$out/build-amd64" f
  mapfile -t f < <(flags amd64)
  cmake -S . -B "$dir" "${f[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" --target tonkel tonkel-two-button tonkel_manpage tonkel_icon
}

build_arm64() {
  local dir="$out/build-arm64" sysroot
  sysroot="$(tools/cross.sh aarch64 sysroot)"
  export TONKEL_AARCH64_SYSROOT="$sysroot"
  # Paths into the sysroot stay in CMake's cache: another sysroot needs a fresh configure.
  if [ "$(cat "$dir/.tonkel-sysroot" 2>/dev/null)" != "$sysroot" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  local f
  mapfile -t f < <(flags arm64)
  cmake -S . -B "$dir" --toolchain "$root/cmake/aarch64-linux-gnu.cmake" "${f[@]}" \
    -DTONKEL_MANPAGE="$out/build-amd64/packaging/tonkel.1" >/dev/null
  mkdir -p "$dir"
  echo "$sysroot" >"$dir/.tonkel-sysroot"
  cmake --build "$dir" -j "$jobs" --target tonkel tonkel-two-button tonkel_icon
}

# A dpkg database of the sysroot's arm64 packages, for dpkg-shlibdeps to find which package
# holds each library and what its symbols and shlibs files say.
arm64_admindir() {
  local admin="$1" cache="$TONKEL_CACHE_DIR/aarch64/debs" deb name ctl sysroot
  sysroot="$(realpath "$TONKEL_AARCH64_SYSROOT")"
  rm -rf "$admin"
  mkdir -p "$admin/info" "$admin/updates"
  : >"$admin/status"
  # The multiarch database layout (PACKAGE:arm64.list), with arm64 a known architecture.
  echo 1 >"$admin/info/format"
  printf 'amd64\narm64\n' >"$admin/arch"
  ctl="$(mktemp -d)"
  # The newest of each library package the cache holds (the sysroot is made of them).
  for deb in $(printf "%s\n" "$cache"/lib*_arm64.deb | sort -V); do
    name="$(basename "$deb" | cut -d_ -f1)"
    printf '%s %s\n' "$name" "$deb"
  done | awk '{ newest[$1] = $2 } END { for (n in newest) print newest[n] }' | while read -r deb; do
    rm -rf "${ctl:?}"/*
    dpkg-deb -e "$deb" "$ctl"
    name="$(dpkg-deb -f "$deb" Package)"
    local info="$name"
    [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] && info="$name:arm64"
    { dpkg-deb -f "$deb"; echo "Status: install ok installed"; echo; } >>"$admin/status"
    # Listed where the files are, inside the sysroot (and /lib's under /usr, where the
    # sysroot's links lead): dpkg-shlibdeps looks up the library files it found there.
    dpkg-deb -c "$deb" | awk -v top="$sysroot" '{ p = $6; sub(/^\./, "", p); if (p == "/") next; sub(/\/$/, "", p); print top p; if (p ~ /^\/(lib|bin|sbin)\//) print top "/usr" p }' \
      >"$admin/info/$info.list"
    for f in symbols shlibs; do
      [ -f "$ctl/$f" ] && cp "$ctl/$f" "$admin/info/$info.$f"
    done
  done
  rm -rf "$ctl"
}

shlib_depends() {  # ARCH WORK: prints the Depends the binaries in WORK/debian/tonkel need
  local arch="$1" work="$2"
  printf 'Source: tonkel\n\nPackage: tonkel\nArchitecture: any\n' >"$work/debian/control"
  local args=(-O -e debian/tonkel/usr/bin/tonkel -e debian/tonkel/usr/bin/tonkel-two-button)
  if [ "$arch" = arm64 ]; then
    arm64_admindir "$work/admin"
    (cd "$work" && DEB_HOST_ARCH=arm64 DEB_HOST_MULTIARCH=aarch64-linux-gnu DEB_HOST_GNU_TYPE=aarch64-linux-gnu \
      dpkg-shlibdeps --admindir="$work/admin" "-l$(realpath "$TONKEL_AARCH64_SYSROOT")/usr/lib/aarch64-linux-gnu" "${args[@]}")
  else
    (cd "$work" && dpkg-shlibdeps "${args[@]}")
  fi | sed -n 's/^shlibs:Depends=//p'
  rm -rf "$work/admin" "$work/debian/control"
}

make_package() {
  local arch="$1" dir stage
  install_host_packages
  build_native
  if [ "$arch" = arm64 ]; then build_arm64; dir="$out/build-arm64"; else dir="$out/build-amd64"; fi
  # Where dpkg-shlibdeps expects a package's files: debian/PACKAGE.
  local work="$out/stage-$arch"
  stage="$work/debian/tonkel"
  rm -rf "$work"
  mkdir -p "$work/debian"
  umask 022
  DESTDIR="$stage" cmake --install "$dir" --prefix /usr --strip >/dev/null
  [ -f "$stage/usr/share/man/man1/tonkel.1" ] || { echo "tonkel: the build made no manual page" >&2; exit 1; }
  [ -f "$stage/usr/share/icons/hicolor/256x256/apps/tonkel.png" ] ||
    { echo "tonkel: the build made no 256-pixel icon" >&2; exit 1; }
  # Debian's way: manual pages and the changelog compressed, a page that only names another
  # as a link to it.
  local man="$stage/usr/share/man/man1" doc="$stage/usr/share/doc/tonkel"
  rm "$man/tonkel-two-button.1"
  gzip -9n "$man/tonkel.1"
  ln -s tonkel.1.gz "$man/tonkel-two-button.1.gz"
  cp packaging/copyright "$doc/copyright"
  {
    printf 'tonkel (%s) unstable; urgency=medium\n\n  * Release %s.\n\n' "$version" "$version"
    printf ' -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
  } | gzip -9n >"$doc/changelog.gz"
  desktop-file-validate "$stage"/usr/share/applications/*.desktop
  appstreamcli validate --no-net --pedantic "$stage"/usr/share/metainfo/org.tonkel.Tonkel.metainfo.xml >/dev/null ||
    { appstreamcli validate --no-net "$stage"/usr/share/metainfo/org.tonkel.Tonkel.metainfo.xml; exit 1; }

  # dpkg-shlibdeps finds the package's root by its DEBIAN folder.
  mkdir -p "$stage/DEBIAN"
  local depends
  depends="$(shlib_depends "$arch" "$work")"
  [ -n "$depends" ] || { echo "tonkel: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
  # Opened by path, not linked: the window's font.
  depends="$depends, fonts-dejavu-core"
  (cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
  cp packaging/postinst packaging/postrm "$stage/DEBIAN/"
  chmod 755 "$stage/DEBIAN/postinst" "$stage/DEBIAN/postrm"
  cat >"$stage/DEBIAN/control" <<EOF
Package: tonkel
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: sound
Priority: optional
Description: two-operator FM synthesizer played by tilting and touching
 tonkel is a two-operator FM synthesizer, one sine carrier phase-modulated by
 one sine modulator, played by tilting the device and touching its screen.
 Two programs, one per layout: tonkel (a switch, a slider and a trigger) and
 tonkel-two-button (tilt plays the pitch and the timbre together).
 .
 It plays live in a window (touch or mouse; tilt from the machine's
 accelerometer, a game controller or the arrow keys) through JACK, PulseAudio
 or ALSA, and renders performance scripts offline to WAV files that are the
 same bytes on every machine.
EOF
  local deb
  deb="$(deb_of "$arch")"
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  echo "tonkel: made $deb (Depends: $depends)"
  lintian --fail-on error "$deb"
}

check_amd64() {
  # debootstrap and chroot need root.
  if [ "$(id -u)" -ne 0 ]; then
    exec sudo env "TONKEL_CACHE_DIR=$TONKEL_CACHE_DIR" "TONKEL_JOBS=$jobs" "$0" check amd64
  fi
  install_host_packages
  local deb cache base run
  deb="$(deb_of amd64)"
  [ -f "$deb" ] || { echo "tonkel: no $deb; run tools/package.sh amd64" >&2; exit 1; }
  cache="$TONKEL_CACHE_DIR/debian12-amd64"
  base="$cache/minbase.tar"
  mkdir -p "$cache/archives"
  exec 9>"$cache/lock"
  flock 9
  if [ ! -f "$base" ]; then
    local mirror fresh="$cache/minbase.new"
    # The mirror apt uses here.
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
  fi
  run="$out/check-amd64"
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
  cat >"$run/root/tmp/play.sh" <<'EOF'
set -e
cd /tmp
tonkel --help >help.txt
tonkel-two-button --help >help-two-button.txt
tonkel --script /usr/share/doc/tonkel/examples/demo.tks --in /usr/share/doc/tonkel/examples/voice.wav \
  --out demo.wav 2>demo.log
SDL_VIDEODRIVER=offscreen tonkel --screenshot shot.png
SDL_VIDEODRIVER=offscreen tonkel-two-button --screenshot shot-two-button.png
EOF
  chroot "$run/root" env -i PATH=/usr/bin:/bin HOME=/tmp LANG=C.UTF-8 sh /tmp/play.sh ||
    { echo "tonkel: the installed package did not play on Debian 12 amd64" >&2; exit 1; }
  mv "$run/root/tmp" "$run/played"
  rm -rf "$run/root"
  compare_play amd64 "$run/played"
}

# Renders demo.tks with the build tree's program and compares: the installed package in FOLDER
# must have written the same bytes, answered --help and drawn its window.
compare_play() {
  local arch="$1" dir="$2" reference="$out/demo.build-tree.wav"
  if [ ! -x build/tonkel ]; then
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$jobs" --target tonkel >/dev/null
  fi
  build/tonkel --script examples/demo.tks --in examples/voice.wav --out "$reference" 2>/dev/null
  local failed=0 f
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

# A dpkg database in TREE/var/lib/dpkg for the packages TREE was unpacked from (its
# .tonkel-packages): each one installed, with its files listed.
tree_dpkg_database() {
  local tree="$1" debs="$TONKEL_CACHE_DIR/aarch64/debs" db="$1/var/lib/dpkg" name version arch deb info
  [ -f "$db/status" ] && return 0
  # The status file comes last: a database cut short is made again.
  mkdir -p "$db/info" "$db/updates" "$db/triggers"
  echo 1 >"$db/info/format"
  : >"$db/status.new"
  while IFS='=' read -r name version arch; do
    deb="$debs/${name}_${version//:/%3a}_$arch.deb"
    { dpkg-deb -f "$deb"; echo "Status: install ok installed"; echo; } >>"$db/status.new"
    info="$name"
    [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] && info="$name:$arch"
    dpkg-deb -c "$deb" | awk '{ p = $6; sub(/^\./, "", p); if (p == "/") next; sub(/\/$/, "", p); print p }' \
      >"$db/info/$info.list"
  done <"$tree/.tonkel-packages"
  mv "$db/status.new" "$db/status"
}

check_arm64() {
  install_host_packages
  local deb
  deb="$(deb_of arm64)"
  [ -f "$deb" ] || { echo "tonkel: no $deb; run tools/package.sh arm64" >&2; exit 1; }
  tools/cross.sh aarch64 sysroot >/dev/null
  local cache="$TONKEL_CACHE_DIR/aarch64" depends tree
  # The fresh machine: what the package depends on (the first of each set of alternatives, as
  # apt picks it) and dpkg, unpacked from Debian's arm64 packages with what they depend on,
  # and a dpkg database saying so. No maintainer script of theirs runs (the host cannot run
  # arm64 programs), but dpkg checks tonkel's dependencies against that database.
  mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep .)
  tools/aarch64-guest/sysroot.sh "$cache/installed" "${depends[@]}" dpkg libc-bin busybox-static
  tree="$(realpath "$cache/installed")"
  [ -f "$tree/.tonkel-packages" ] || { echo "tonkel: $tree has no package list; remove it and run again" >&2; exit 1; }
  tree_dpkg_database "$tree"
  local run="$out/check-arm64"
  rm -rf "$run"
  mkdir -p "$run"
  cp "$deb" "$run/"
  # In the ARM system: dpkg installs the package (its dependencies checked, its files
  # unpacked, its postinst run) into a folder of the guest's memory, with the tree's
  # database; then the installed programs play, on the tree's libraries.
  cat >"$run/play.sh" <<'EOF'
#!/bin/sh
set -e
cd "$(dirname "$0")"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
cp -a /sysroot/var/lib/dpkg /tmp/dpkg
mkdir -p /tmp/installed
/usr/bin/dpkg --admindir=/tmp/dpkg --instdir=/tmp/installed --force-script-chrootless -i ./tonkel_*_arm64.deb >dpkg.log 2>&1 ||
  { cat dpkg.log >&2; exit 1; }
/usr/bin/dpkg-query --admindir=/tmp/dpkg -W -f='${Status} ${Version}\n' tonkel >installed.txt
bin=/tmp/installed/usr/bin
doc=/tmp/installed/usr/share/doc/tonkel
$bin/tonkel --help >help.txt
$bin/tonkel-two-button --help >help-two-button.txt
$bin/tonkel --script $doc/examples/demo.tks --in $doc/examples/voice.wav --out demo.wav 2>demo.log
SDL_VIDEODRIVER=offscreen $bin/tonkel --screenshot shot.png
SDL_VIDEODRIVER=offscreen $bin/tonkel-two-button --screenshot shot-two-button.png
EOF
  chmod 755 "$run/play.sh"
  export TONKEL_AARCH64_SYSROOT="$tree"
  tools/aarch64-guest/guest.sh start
  trap 'tools/aarch64-guest/guest.sh stop' EXIT
  tools/aarch64-guest/run "$run/play.sh" ||
    { echo "tonkel: the arm64 package did not install or play in the emulated ARM system" >&2; exit 1; }
  tools/aarch64-guest/guest.sh stop
  trap - EXIT
  grep -q '^install ok installed ' "$run/installed.txt" ||
    { echo "tonkel: dpkg did not install the arm64 package: $(cat "$run/installed.txt")" >&2; exit 1; }
  echo "tonkel: arm64 package installed with dpkg in the emulated ARM system ($(wc -l <"$tree/.tonkel-packages") packages beneath it)"
  compare_play arm64 "$run"
}

timed() {  # STEP COMMAND...: runs it and says how long it took
  local began=$SECONDS
  "${@:2}"
  echo "tonkel: package $1 took $((SECONDS - began)) s"
}

case "${1:-amd64}" in
  amd64 | arm64) timed "$1" make_package "$1" ;;
  check)
    case "${2:-amd64}" in
      amd64) timed "check amd64" check_amd64 ;;
      arm64) timed "check arm64" check_arm64 ;;
      *) usage ;;
    esac
    ;;
  *) usage ;;
esac

#!/usr/bin/env bash
# Debian packages of tonkel, to install it like any other program.
#
#   tools/package.sh [amd64|arm64]   make build-package/tonkel_VERSION_ARCH.deb from the release
#                                    build (build-release/, or TONKEL_NATIVE_DIR; arm64:
#                                    build-aarch64-release/, made by tools/cross.sh aarch64
#                                    release), built if missing: the programs, their launchers
#                                    and icon, the AppStream description, the manual page, the
#                                    accelerometer's udev rule, the examples and the README;
#                                    dependencies from the binaries (dpkg-shlibdeps; arm64's
#                                    against the cross build's sysroot); lintian must find no
#                                    error
#
# The release builds use Debian's packaging flags (cmake/debian_flags.cmake), so the package
# holds the programs CI tested. VERSION is the project's, from the top-level CMakeLists.txt.
# The arm64 manual page comes from the native build, since the page is made by running the
# programs. tools/package-check.sh installs a package on a fresh Debian 12 and plays it there.
set -euo pipefail
. "$(dirname "$0")/package-lib.sh"
cd "$tonkel_root"
maintainer="tonkel developers <tonkel@users.noreply.github.com>"
# Files and the changelog carry the last commit's time, so the same tree makes the same package.
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
export SOURCE_DATE_EPOCH

arch="${1:-amd64}"
case "$arch" in amd64 | arm64) ;; *) echo "usage: tools/package.sh [amd64|arm64]" >&2; exit 2 ;; esac
package_host_packages
native="$(package_build_dir amd64)"
dir="$(package_build_dir "$arch")"

# The release build's programs, manual page and icon (nothing to do where CI built them).
if [ ! -f "$native/CMakeCache.txt" ]; then cmake --preset release >/dev/null; fi
cmake --build "$native" -j "$(jobs_for)" --target tonkel tonkel-two-button tonkel_manpage tonkel_icon
if [ "$arch" = arm64 ]; then
  [ -f "$dir/CMakeCache.txt" ] || tools/cross.sh aarch64 release build
  # The sysroot the build was configured with, for dpkg-shlibdeps.
  TONKEL_AARCH64_SYSROOT="$(cat "$dir/.tonkel-sysroot")"
  export TONKEL_AARCH64_SYSROOT
  cmake -S . -B "$dir" -DTONKEL_MANPAGE="$native/packaging/tonkel.1" >/dev/null
  cmake --build "$dir" -j "$(jobs_for)" --target tonkel tonkel-two-button tonkel_icon
fi

# Where dpkg-shlibdeps expects a package's files: debian/PACKAGE.
work="$package_out/stage-$arch"
stage="$work/debian/tonkel"
rm -rf "$work"
mkdir -p "$work/debian"
umask 022
DESTDIR="$stage" cmake --install "$dir" --prefix /usr --strip >/dev/null
[ -f "$stage/usr/share/man/man1/tonkel.1" ] || { echo "tonkel: the build made no manual page" >&2; exit 1; }
[ -f "$stage/usr/share/icons/hicolor/256x256/apps/tonkel.png" ] ||
  { echo "tonkel: the build made no 256-pixel icon" >&2; exit 1; }
# Debian's way: manual pages and the changelog compressed, a page that only names another as
# a link to it.
man="$stage/usr/share/man/man1"
doc="$stage/usr/share/doc/tonkel"
rm "$man/tonkel-two-button.1"
gzip -9n "$man/tonkel.1"
ln -s tonkel.1.gz "$man/tonkel-two-button.1.gz"
cp packaging/copyright "$doc/copyright"
{
  printf 'tonkel (%s) unstable; urgency=medium\n\n  * Release %s.\n\n' "$package_version" "$package_version"
  printf ' -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"
desktop-file-validate "$stage"/usr/share/applications/*.desktop
metainfo="$stage/usr/share/metainfo/org.tonkel.Tonkel.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo" >/dev/null || { appstreamcli validate --no-net "$metainfo"; exit 1; }

# The dependencies, from the binaries; dpkg-shlibdeps finds the package's root by its DEBIAN
# folder.
mkdir -p "$stage/DEBIAN"
printf 'Source: tonkel\n\nPackage: tonkel\nArchitecture: any\n' >"$work/debian/control"
shlibdeps=(dpkg-shlibdeps -O -e debian/tonkel/usr/bin/tonkel -e debian/tonkel/usr/bin/tonkel-two-button)
if [ "$arch" = arm64 ]; then
  sysroot="$(realpath "$TONKEL_AARCH64_SYSROOT")"
  # The newest of each library package the cache holds (the sysroot is made of them).
  mapfile -t libs < <(for deb in $(printf '%s\n' "$TONKEL_CACHE_DIR"/aarch64/debs/lib*_arm64.deb | sort -V); do
    printf '%s %s\n' "$(basename "$deb" | cut -d_ -f1)" "$deb"
  done | awk '{ newest[$1] = $2 } END { for (n in newest) print newest[n] }')
  dpkg_database "$work/admin" "$sysroot" "${libs[@]}"
  depends="$(cd "$work" && DEB_HOST_ARCH=arm64 DEB_HOST_MULTIARCH=aarch64-linux-gnu DEB_HOST_GNU_TYPE=aarch64-linux-gnu \
    "${shlibdeps[@]}" --admindir="$work/admin" "-l$sysroot/usr/lib/aarch64-linux-gnu" | sed -n 's/^shlibs:Depends=//p')"
else
  depends="$(cd "$work" && "${shlibdeps[@]}" | sed -n 's/^shlibs:Depends=//p')"
fi
rm -rf "$work/admin" "$work/debian/control"
[ -n "$depends" ] || { echo "tonkel: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# Opened by path, not linked: the window's font.
depends="$depends, fonts-dejavu-core"
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
for script in postinst postrm; do
  [ -f "packaging/$script" ] || continue
  cp "packaging/$script" "$stage/DEBIAN/$script"
  chmod 755 "$stage/DEBIAN/$script"
done
cat >"$stage/DEBIAN/control" <<CONTROL
Package: tonkel
Version: $package_version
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
CONTROL
deb="$(deb_of "$arch")"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "tonkel: made $deb (Depends: $depends)"
lintian --fail-on error "$deb"

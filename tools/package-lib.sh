# Sourced by tools/package.sh and tools/package-check.sh: where the packages are, their
# version, and a dpkg database of unpacked Debian packages.
# shellcheck shell=bash
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
package_out="$tonkel_root/build-package"
export TONKEL_CACHE_DIR="${TONKEL_CACHE_DIR:-$tonkel_root/.cache}"
package_version="$(sed -n 's/^project(tonkel VERSION \([0-9][0-9.]*\).*/\1/p' "$tonkel_root/CMakeLists.txt")"
[ -n "$package_version" ] || { echo "tonkel: no version in CMakeLists.txt's project()" >&2; exit 1; }
# What packaging and its check need on this machine.
package_host_packages() { "$tonkel_root/tools/deps.sh" package; }

deb_of() { echo "$package_out/tonkel_${package_version}_$1.deb"; }

# The build each architecture's package is made from: the release builds CI tests.
package_build_dir() {
  case "$1" in
    amd64) echo "${TONKEL_NATIVE_DIR:-$tonkel_root/build-release}" ;;
    arm64) echo "$tonkel_root/build-aarch64-release" ;;
  esac
}

# dpkg_database ADMIN PREFIX DEB...: a dpkg database in ADMIN saying that each DEB is installed
# with its files under PREFIX (a folder the packages were unpacked into; empty for a tree that
# is the root where dpkg runs). dpkg-shlibdeps reads it to find which package holds a library
# and what its symbols and shlibs files say; dpkg in the emulated ARM system checks tonkel's
# dependencies against it. The status file comes last: a database cut short is made again.
dpkg_database() {
  local admin="$1" prefix="$2" deb name info ctl f
  shift 2
  rm -rf "$admin"
  mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
  # The multiarch layout (PACKAGE:arm64.list), with arm64 a known architecture.
  echo 1 >"$admin/info/format"
  printf 'amd64\narm64\n' >"$admin/arch"
  : >"$admin/status.new"
  ctl="$(mktemp -d)"
  for deb in "$@"; do
    rm -rf "${ctl:?}"/*
    dpkg-deb -e "$deb" "$ctl"
    name="$(dpkg-deb -f "$deb" Package)"
    info="$name"
    [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] && info="$name:$(dpkg-deb -f "$deb" Architecture)"
    { dpkg-deb -f "$deb"; echo "Status: install ok installed"; echo; } >>"$admin/status.new"
    # /lib's files also under /usr, where a merged tree's links lead.
    dpkg-deb -c "$deb" | awk -v top="$prefix" '{ p = $6; sub(/^\./, "", p); if (p == "/") next; sub(/\/$/, "", p); print top p; if (p ~ /^\/(lib|bin|sbin)\//) print top "/usr" p }' \
      >"$admin/info/$info.list"
    for f in symbols shlibs; do
      [ -f "$ctl/$f" ] && cp "$ctl/$f" "$admin/info/$info.$f"
    done
  done
  rm -rf "$ctl"
  mv "$admin/status.new" "$admin/status"
}

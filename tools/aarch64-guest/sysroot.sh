#!/usr/bin/env bash
# Usage: sysroot.sh LINK PACKAGE...  Makes LINK point to an arm64 Debian tree holding
# PACKAGE... and everything they depend on, unpacked from Debian's packages without installing
# any of them on this machine (installing :arm64 development packages through multiarch would
# replace the host's own where they cannot be installed side by side). The cross build
# compiles and links against it; the emulated ARM system runs on it.
#
# Each package list has a tree of its own beside LINK (LINK-<hash of the list>): builds of
# different lists sharing one cache folder (TONKEL_CACHE_DIR) never take a tree from under
# each other. Trees unused for three days are removed.
set -euo pipefail
link="$1"
shift
cache="$(dirname "$link")"
debs="$cache/debs"
mkdir -p "$debs"
exec 9>"$cache/sysroot.lock"
flock 9

# What was asked names the tree; versions are what apt offers when it is made.
stamp="$(printf '%s\n' "$@" | sort -u | sha256sum | cut -c1-16)"
sysroot="$link-$stamp"
point() {
  touch "$sysroot"
  # A tree of the first layout (a folder at LINK itself) gives way to the link.
  if [ -d "$link" ] && [ ! -L "$link" ]; then rm -rf "$link"; fi
  ln -sfn "$(basename "$sysroot")" "$link.new"
  mv -T "$link.new" "$link"
  find "$cache" -maxdepth 1 -name "$(basename "$link")-*" -type d ! -name "$(basename "$sysroot")" \
    -mtime +3 -exec rm -rf {} +
}
if [ -f "$sysroot/.tonkel-stamp" ]; then
  point
  exit 0
fi
echo "tonkel: making the arm64 sysroot in $sysroot"

# apt resolves the dependencies as if this were an empty arm64 machine: its own status file
# is empty and arm64 is its only architecture, so every dependency comes as arm64 (or all).
status="$cache/empty-dpkg-status"
: >"$status"
apt_arm64=(-o APT::Architecture=arm64 -o APT::Architectures::=arm64 -o Dir::State::status="$status"
           -o Debug::NoLocking=1)
plan="$(apt-get "${apt_arm64[@]}" -s install --no-install-recommends "$@")" || {
  echo "tonkel: apt could not resolve the arm64 packages:" >&2; echo "$plan" >&2; exit 1; }
# "Inst NAME (VERSION SUITE [ARCH])": NAME=VERSION, and the file name apt-get download gives it.
mapfile -t wanted < <(sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) [^[]*\[\([a-z0-9]*\)\].*/\1=\2=\3/p' <<<"$plan")
[ ${#wanted[@]} -gt 0 ] || { echo "tonkel: apt planned no arm64 package" >&2; exit 1; }

deb_name() {  # NAME VERSION ARCH -> the file apt-get download writes (the epoch's colon as %3a)
  printf '%s_%s_%s.deb' "$1" "${2//:/%3a}" "$3"
}
missing=()
for w in "${wanted[@]}"; do
  IFS== read -r name version arch <<<"$w"
  [ -f "$debs/$(deb_name "$name" "$version" "$arch")" ] || missing+=("$name:$arch=$version")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "tonkel: downloading ${#missing[@]} arm64 packages"
  # apt's own downloader drops to user _apt, which may not write here; the files are checked
  # against the signed package lists either way.
  (cd "$debs" && apt-get "${apt_arm64[@]}" -o APT::Sandbox::User=root -qq download "${missing[@]}")
fi

fresh="$sysroot.new"
rm -rf "$fresh"
# Debian 12's layout: /bin, /lib and /sbin are links into /usr.
mkdir -p "$fresh/usr/bin" "$fresh/usr/lib" "$fresh/usr/sbin"
ln -s usr/bin "$fresh/bin"
ln -s usr/lib "$fresh/lib"
ln -s usr/sbin "$fresh/sbin"
for w in "${wanted[@]}"; do
  IFS== read -r name version arch <<<"$w"
  dpkg-deb --fsys-tarfile "$debs/$(deb_name "$name" "$version" "$arch")" |
    tar -x --keep-directory-symlink -C "$fresh"
done
# Links the packages make absolute (/lib/aarch64-linux-gnu/libz.so.1) would point into this
# machine's own root: point them inside the tree.
find "$fresh" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
  target="$(readlink "$link")"
  rel="$(realpath -m --relative-to="$(dirname "$link")" "$fresh$target")"
  ln -sfn "$rel" "$link"
done
# What the tree holds, NAME=VERSION=ARCH a line (a dpkg database can be made from it).
printf '%s\n' "${wanted[@]}" >"$fresh/.tonkel-packages"
printf '%s\n' "$stamp" >"$fresh/.tonkel-stamp"
mv "$fresh" "$sysroot"
point
echo "tonkel: arm64 sysroot ready (${#wanted[@]} packages, $(du -sh "$sysroot" | cut -f1))"

#!/usr/bin/env bash
# The emulated ARM system that runs the aarch64 build's programs (user-mode emulation here
# cannot start a thread). Usage, from anywhere:
#   guest.sh start [IDLE_SECONDS]   boot it (does nothing when it runs); with IDLE_SECONDS it
#                                   powers itself off after that long without a job
#   guest.sh stop                   power it off
#   guest.sh session                print its mailbox folder (for run)
# It is Debian's generic arm64 kernel (the cloud kernel has no 9p) booting a small RAM disk
# (init beside this file, busybox, the 9p modules) under qemu-system-aarch64, headless, with no
# network; its /usr and /etc are the arm64 sysroot, read-only. Kernel and RAM disk are cached
# beside the sysroot, so a later boot takes seconds. One system per project folder and sysroot.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cache="${TONKEL_CACHE_DIR:-$root/.cache}/aarch64"
# The tree the build linked against (the toolchain file passes it to the tests), else the
# newest.
sysroot="${TONKEL_AARCH64_SYSROOT:-$(realpath -m "$cache/sysroot")}"
session="$cache/session-$(printf '%s\n' "$root" "$sysroot" | sha256sum | cut -c1-12)"
modules=(virtio_mmio netfs fscache 9pnet 9pnet_virtio 9p)

apt_arm64=(-o APT::Architecture=arm64 -o APT::Architectures::=arm64
           -o Dir::State::status="$cache/empty-dpkg-status" -o Debug::NoLocking=1)

# The kernel: the package linux-image-arm64 points to today, kept with its 9p modules only.
kernel_image() {
  local pkg
  pkg="$(apt-cache "${apt_arm64[@]}" depends linux-image-arm64 2>/dev/null |
         sed -n 's/^ *Depends: \(linux-image-[0-9][^ :]*\).*/\1/p' | head -n1)"
  if [ -z "$pkg" ]; then  # no package lists for arm64 (offline): keep what is cached
    pkg="$(cat "$cache/kernel/package" 2>/dev/null)" ||
      { echo "tonkel: no arm64 kernel package known; run tools/cross.sh aarch64" >&2; return 1; }
  fi
  if [ "$(cat "$cache/kernel/package" 2>/dev/null)" != "$pkg" ]; then
    echo "tonkel: fetching the arm64 kernel ($pkg)" >&2
    local tmp="$cache/kernel.new"
    rm -rf "$tmp"
    mkdir -p "$tmp/deb"
    (cd "$tmp/deb" && apt-get "${apt_arm64[@]}" -o APT::Sandbox::User=root -qq download "$pkg")
    local patterns=('./boot/vmlinuz-*') m
    for m in "${modules[@]}"; do patterns+=("*/$m.ko"); done
    dpkg-deb --fsys-tarfile "$tmp"/deb/*.deb | tar -x --wildcards -C "$tmp" "${patterns[@]}"
    mkdir -p "$tmp/out/modules"
    mv "$tmp"/boot/vmlinuz-* "$tmp/out/vmlinuz"
    for m in "${modules[@]}"; do
      find "$tmp" -name "$m.ko" -exec mv {} "$tmp/out/modules/" \;
      [ -f "$tmp/out/modules/$m.ko" ] || { echo "tonkel: $pkg has no $m module" >&2; return 1; }
    done
    echo "$pkg" >"$tmp/out/package"
    rm -rf "$cache/kernel"
    mv "$tmp/out" "$cache/kernel"
    rm -rf "$tmp"
  fi
}

# The RAM disk: made again when init, busybox or the modules change.
ram_disk() {
  local busybox="$sysroot/usr/bin/busybox"
  [ -x "$busybox" ] || { echo "tonkel: no arm64 sysroot; run tools/cross.sh aarch64" >&2; return 1; }
  local stamp
  stamp="$(cat "$here/init" "$busybox" "$cache/kernel/package" | sha256sum | cut -c1-16)"
  [ "$(cat "$cache/initrd.stamp" 2>/dev/null)" = "$stamp" ] && [ -f "$cache/initrd.cpio" ] && return 0
  local stage="$cache/initrd.stage"
  rm -rf "$stage"
  mkdir -p "$stage"/{bin,dev,etc,proc,sys,tmp,usr,run,session,sysroot,tonkel/modules}
  ln -s usr/lib "$stage/lib"
  cp "$busybox" "$stage/bin/busybox"
  cp "$here/init" "$stage/init"
  chmod 755 "$stage/init"
  cp "$cache"/kernel/modules/*.ko "$stage/tonkel/modules/"
  (cd "$stage" && find . | cpio -o -H newc --quiet) >"$cache/initrd.cpio"
  rm -rf "$stage"
  echo "$stamp" >"$cache/initrd.stamp"
}

running() {
  [ -f "$session/qemu.pid" ] && kill -0 "$(cat "$session/qemu.pid")" 2>/dev/null
}

start() {
  local idle="${1:-0}"
  mkdir -p "$cache"
  exec 9>"$cache/guest.lock"
  flock 9
  # One that is up, or about to be up or down, is waited for: never two at once.
  local waited=0
  while running && [ ! -e "$session/ready" ] && [ "$waited" -lt 1200 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if running && [ -e "$session/ready" ]; then
    # Asked to stay up: a system started with an idle limit no longer keeps one.
    [ "$idle" -eq 0 ] && rm -f "$session/idle-seconds"
    return 0
  fi
  kernel_image
  ram_disk
  rm -rf "$session"
  mkdir -p "$session/jobs"
  printf '%s\n' "$root" >"$session/project"
  [ "$idle" -gt 0 ] && echo "$idle" >"$session/idle-seconds"
  local cpus
  cpus="$(nproc)"
  [ "$cpus" -gt 4 ] && cpus=4
  local fs=() i=0 tag path
  for tag in sysroot project session; do
    case "$tag" in
      sysroot) path="$sysroot,readonly=on" ;;
      project) path="$root" ;;
      session) path="$session" ;;
    esac
    fs+=(-fsdev "local,id=fs$i,security_model=none,path=$path"
         -device "virtio-9p-device,fsdev=fs$i,mount_tag=$tag")
    i=$((i + 1))
  done
  setsid qemu-system-aarch64 -M virt -cpu cortex-a57 -smp "$cpus" -m 2048 \
    -nographic -nic none -no-reboot -monitor none -serial "file:$session/console.log" \
    -kernel "$cache/kernel/vmlinuz" -initrd "$cache/initrd.cpio" \
    -append "console=ttyAMA0 quiet panic=-1 rdinit=/init" \
    "${fs[@]}" </dev/null >"$session/qemu.log" 2>&1 9>&- &
  echo $! >"$session/qemu.pid"
  waited=0
  until [ -e "$session/ready" ]; do
    if ! running; then
      echo "tonkel: the ARM system did not come up:" >&2
      cat "$session/qemu.log" "$session/console.log" >&2 2>/dev/null
      return 1
    fi
    waited=$((waited + 1))
    if [ "$waited" -gt 1200 ]; then
      echo "tonkel: the ARM system did not come up in 120 s:" >&2
      cat "$session/console.log" >&2
      stop
      return 1
    fi
    sleep 0.1
  done
}

stop() {
  running || return 0
  : >"$session/halt"
  local pid waited=0
  pid="$(cat "$session/qemu.pid")"
  while kill -0 "$pid" 2>/dev/null; do
    waited=$((waited + 1))
    [ "$waited" -gt 300 ] && { kill "$pid" 2>/dev/null; break; }
    sleep 0.1
  done
}

case "${1:-}" in
  start) start "${2:-0}" ;;
  stop) stop ;;
  session) echo "$session" ;;
  *) echo "usage: guest.sh start [IDLE_SECONDS] | stop | session" >&2; exit 2 ;;
esac

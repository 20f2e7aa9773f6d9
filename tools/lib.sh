# Sourced by every tool script: the project's root, installing missing packages, the job count,
# the native programs, timing a step, and a private /dev/shm for a JACK server of one's own.
# shellcheck shell=bash

tonkel_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# as_root COMMAND...: as root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# need_packages NAME PACKAGE...: installs the Debian packages named that are not installed yet,
# saying so in a line NAME starts. apt's lock is waited for (another stage may hold it).
need_packages() {
  local name="$1" missing=() p
  shift
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "$name: installing ${missing[*]}"
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  # jackd2 asks whether to enable real-time scheduling; the answer does not matter here.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | as_root debconf-set-selections 2>/dev/null || true
  as_root "${apt[@]}" update -qq
  as_root "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

# jobs_for [MAX]: how many jobs a step runs at once: TONKEL_JOBS, else the cores, at most MAX.
jobs_for() {
  local jobs="${TONKEL_JOBS:-$(nproc)}"
  if [ -n "${1:-}" ] && [ "$jobs" -gt "$1" ]; then jobs="$1"; fi
  echo "$jobs"
}

# native_dir: the folder of the native programs the comparisons use (TONKEL_NATIVE_DIR, which
# CI points at the release build it tested, else build/ of the default preset), built if
# missing.
native_dir() {
  local dir="${TONKEL_NATIVE_DIR:-$tonkel_root/build}"
  if [ ! -x "$dir/tonkel" ] || [ ! -x "$dir/tonkel-two-button" ]; then
    if [ -n "${TONKEL_NATIVE_DIR:-}" ]; then
      [ -f "$dir/CMakeCache.txt" ] || { echo "tonkel: $dir is no build folder (TONKEL_NATIVE_DIR)" >&2; return 1; }
    else
      "$tonkel_root/tools/deps.sh" >&2
      (cd "$tonkel_root" && cmake --preset default >/dev/null)
    fi
    cmake --build "$dir" -j "$(jobs_for)" --target tonkel tonkel-two-button >&2
  fi
  echo "$dir"
}

# timed NAME COMMAND...: runs it and says how long it took.
timed() {
  local began=$SECONDS status=0
  "${@:2}" || status=$?
  echo "tonkel: $1 took $((SECONDS - began)) s"
  return "$status"
}

# in_private_shm COMMAND...: runs it with a /dev/shm of its own (a mount namespace with a
# tmpfs there), so that JACK servers started inside have a registry and sockets of their own
# and never meet another test run's (each server maps about 100 MB there: the tmpfs has no limit
# of its own). Where that cannot be made (not root, no unshare), such
# runs take turns.
in_private_shm() {
  if [ -n "${TONKEL_PRIVATE_SHM:-}" ]; then "$@"; return; fi
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
     unshare --mount --propagation private true 2>/dev/null; then
    TONKEL_PRIVATE_SHM=1 unshare --mount --propagation private \
      sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' sh "$@"
  else
    # The machine's registry holds 8 servers: runs that share it take turns.
    echo "tonkel: no private /dev/shm here (needs root and unshare): JACK test runs take turns" >&2
    flock "${TMPDIR:-/tmp}/tonkel-jack-tests.lock" "$@"
  fi
}

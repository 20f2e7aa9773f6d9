#!/usr/bin/env bash
# Cross builds for other machines; today aarch64 (64-bit ARM Linux phones and tablets).
#
#   tools/cross.sh aarch64                 install what is missing, build build-aarch64/, run
#                                          its tests through ctest in an emulated ARM system
#                                          and compare the examples' renders (below)
#   tools/cross.sh aarch64 quick           the same, but each test binary runs once with all
#                                          its tests (a few times faster)
#   tools/cross.sh aarch64 ci              quick, on the release build (Debian's packaging
#                                          flags, no benchmarks) in build-aarch64-release/
#   tools/cross.sh aarch64 release WHAT    WHAT (build, binaries, compare, ...) on that release
#                                          build: what CI runs and packages
#   tools/cross.sh aarch64 build           only install and build
#   tools/cross.sh aarch64 sysroot         only install, and print the sysroot's path
#   tools/cross.sh aarch64 test [ARGS...]  run the tests (ctest ARGS) of a finished build
#   tools/cross.sh aarch64 binaries        run each test binary of a finished build once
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
. "$(dirname "$0")/lib.sh"
cd "$tonkel_root"
root="$tonkel_root"

# The arm64 packages the build links against (their dependencies come along), and what the
# emulated system needs besides. A new library of the project adds its -dev package here.
arm64_packages=(
  librtaudio-dev libjack-jackd2-dev libsndfile1-dev libsoxr-dev libcli11-dev libspeexdsp-dev
  libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libkissfft-dev libasound2-dev
  liblo-dev librtmidi-dev libavahi-client-dev
  busybox-static
)

arch="${1:-}"
[ "$arch" = "aarch64" ] || { echo "usage: tools/cross.sh aarch64 [all|quick|ci|build|sysroot|test|binaries|compare|run PROGRAM ARGS...]" >&2; exit 2; }
shift
preset=aarch64
# The release build (Debian's packaging flags, no benchmarks) in a folder of its own: what CI
# tests and packages.
if [ "${1:-}" = release ]; then preset=aarch64-release; shift; fi
what="${1:-all}"
[ $# -gt 0 ] && shift
[ "$what" = ci ] && preset=aarch64-release
# Every step (the sysroot, the toolchain file, the emulated system) reads the cache folder from
# here.
export TONKEL_CACHE_DIR="${TONKEL_CACHE_DIR:-$root/.cache}"
cache="$TONKEL_CACHE_DIR/aarch64"
guest="$root/tools/aarch64-guest"
build="$root/build-$preset"

prepare() {
  tools/deps.sh cross
  "$guest/sysroot.sh" "$cache/sysroot" "${arm64_packages[@]}"
}
# The tree of this package list, for the build and the emulated system alike (another list's
# build may point "sysroot" elsewhere meanwhile).
use_sysroot() {
  local stamp
  stamp="$(printf '%s\n' "${arm64_packages[@]}" | sort -u | sha256sum | cut -c1-16)"
  export TONKEL_AARCH64_SYSROOT="$cache/sysroot-$stamp"
}
use_sysroot

do_build() {
  # Paths into the sysroot stay in CMake's cache: another sysroot needs a fresh configure.
  if [ "$(cat "$build/.tonkel-sysroot" 2>/dev/null)" != "$TONKEL_AARCH64_SYSROOT" ]; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  fi
  cmake --preset "$preset" >/dev/null
  echo "$TONKEL_AARCH64_SYSROOT" >"$build/.tonkel-sysroot"
  cmake --build --preset "$preset" -j "$(jobs_for)"
}

# The guest has no sound server: the end-to-end tests that play on one are left out (here and
# in the test preset; the live device's own tests skip by themselves). Everything else runs,
# the window tests included (SDL's offscreen driver).
gtest_exclude='Live.*'
jobs="$(jobs_for 4)"

start_guest() {
  "$guest/guest.sh" start
  trap '"$guest/guest.sh" stop' EXIT
}

# Every test through ctest, one process per test (CMake runs them through the emulator).
do_ctest() {
  start_guest
  if [ "$preset" = aarch64 ]; then
    ctest --preset aarch64 -j "$jobs" "$@"
  else
    ctest --test-dir "$build" -j "$jobs" -E '^e2e:Live\.' "$@"
  fi
}

# Each test binary once, all its tests in one process: the same tests in a fraction of the
# time, since starting a process is what costs most in the emulated system.
do_binaries() {
  start_guest
  local logs="$build/test-logs"
  rm -rf "$logs"
  mkdir -p "$logs"
  # The longest binaries (the biggest) first, and the end-to-end tests in shards of their own
  # (gtest's sharding): the run is as long as its longest piece.
  local jobs_list=() b n k
  while read -r b; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    n=1
    [ "$(basename "$b")" = tonkel_e2e_tests ] && n=4
    for ((k = 0; k < n; k++)); do jobs_list+=("$b $k $n"); done
  done < <(ls -S "$build"/tests/tonkel_* 2>/dev/null)
  [ ${#jobs_list[@]} -gt 0 ] || { echo "tonkel: no aarch64 test binaries in $build/tests" >&2; return 1; }
  printf '%s\n' "${jobs_list[@]}" |
    xargs -P "$jobs" -L1 sh -c '
      run="$1" exclude="$2" logs="$3" binary="$4" shard="$5" shards="$6"
      name="$(basename "$binary")"; [ "$shards" -gt 1 ] && name="$name.$shard"; start=$(date +%s)
      if GTEST_SHARD_INDEX="$shard" GTEST_TOTAL_SHARDS="$shards" "$run" "$binary" --gtest_brief=1 \
           --gtest_filter="-$exclude" >"$logs/$name.log" 2>&1
      then r=passed; else r=FAILED; fi
      echo "$r" >"$logs/$name.result"
      echo "tonkel: aarch64 $name: $r ($(grep -E "^\[==========\] [0-9]+ tests? from" "$logs/$name.log" | tail -n1 | sed "s/^.*\] //; s/ ran.*//"), $(( $(date +%s) - start )) s)"
    ' sh "$guest/run" "$gtest_exclude" "$logs"
  local passed=0 failed=0 r
  for r in "$logs"/*.result; do
    b="$(basename "$r" .result)"
    if [ "$(cat "$r")" = passed ]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "--- $b" >&2
      tail -n 40 "$logs/$b.log" >&2
    fi
  done
  echo "aarch64 test binaries (end-to-end ones in 4 shards): $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# Every example rendered on ARM and on this machine: the files must be the same bytes.
do_compare() {
  start_guest
  local native
  native="$(native_dir)"
  local out="$build/compare"
  rm -rf "$out"
  mkdir -p "$out"
  local differ=0 script name program
  for script in examples/*.tks; do
    name="$(basename "$script" .tks)"
    case "$name" in two-button*) program=tonkel-two-button ;; *) program=tonkel ;; esac
    local args=(--script "$script" --in examples/voice.wav)
    "$native/$program" "${args[@]}" --out "$out/$name.x86-64.wav" 2>"$out/$name.x86-64.log" ||
      { echo "tonkel: $script did not render on this machine" >&2; tail -n 5 "$out/$name.x86-64.log" >&2; differ=1; continue; }
    "$guest/run" "$build/$program" "${args[@]}" --out "$out/$name.aarch64.wav" \
      2>"$out/$name.aarch64.log" ||
      { echo "tonkel: $script did not render on aarch64" >&2; tail -n 5 "$out/$name.aarch64.log" >&2; differ=1; continue; }
    if cmp -s "$out/$name.x86-64.wav" "$out/$name.aarch64.wav"; then
      echo "tonkel: $script renders the same bytes on aarch64 and x86-64"
    else
      echo "tonkel: $script renders differently on aarch64 and x86-64: $(cmp "$out/$name.x86-64.wav" "$out/$name.aarch64.wav" 2>&1 | head -n1)" >&2
      differ=1
    fi
  done
  [ "$differ" -eq 0 ]
}

case "$what" in
  all) timed "aarch64 set-up" prepare; timed "aarch64 build" do_build; timed "aarch64 tests" do_ctest; timed "aarch64 comparison" do_compare ;;
  quick | ci) timed "aarch64 set-up" prepare; timed "aarch64 build" do_build; timed "aarch64 tests" do_binaries; timed "aarch64 comparison" do_compare ;;
  build) prepare; do_build ;;
  # The sysroot's path, made when missing (tools/package.sh builds against it).
  sysroot) prepare >&2; echo "$TONKEL_AARCH64_SYSROOT" ;;
  test) do_ctest "$@" ;;
  binaries) do_binaries ;;
  compare) do_compare ;;
  run)
    [ $# -gt 0 ] || { echo "usage: tools/cross.sh aarch64 run PROGRAM [ARGS...]" >&2; exit 2; }
    # From the project's root, so paths relative to it mean the same files in the ARM system.
    exec "$guest/run" "$@"
    ;;
  *) echo "tonkel: unknown cross.sh command: $what" >&2; exit 2 ;;
esac

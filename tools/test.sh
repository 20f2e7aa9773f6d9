#!/usr/bin/env bash
# Installs what is missing, builds tonkel and runs its native tests. Usage: tools/test.sh [PRESET]
#   default   build/ (the default)          release   build-release/: what CI tests and packages
#   asan      AddressSanitizer + UBSan      tsan      ThreadSanitizer (the tests that start threads)
# The live tests need a JACK server: one is started on the dummy driver if none runs (in a
# /dev/shm of the run's own where it can be), and stopped again at the end.
# CI's other stages (the page, aarch64, the packages, ...) run one at a time with
# .ci/run STAGE; .ci/run --list names them.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$tonkel_root"

if [ "${1:-}" = "--run" ]; then  # in the private /dev/shm: the server, then the tests
  preset="$2"
  started_jack=0
  if [ "$(jack_wait -c 2>/dev/null)" != "running" ]; then
    tools/jack-dummy.sh start
    started_jack=1
  fi
  status=0
  # Tests mostly wait (on servers, clocks, programs): two a core, at most eight. More, on two
  # cores, starved JACK's clients and the studio tests' peers until they lost events.
  cores="$(nproc)"
  jobs="${TONKEL_JOBS:-$((cores * 2 < 8 ? cores * 2 : 8))}"
  ctest --preset "$preset" -j "$jobs" || status=$?
  [ "$started_jack" -eq 1 ] && tools/jack-dummy.sh stop
  exit "$status"
fi

preset="${1:-default}"
case "$preset" in
  default | release | asan | tsan) ;;
  *) echo "usage: tools/test.sh [default|release|asan|tsan]" >&2; exit 2 ;;
esac
tools/deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(jobs_for)"
in_private_shm "$0" --run "$preset"

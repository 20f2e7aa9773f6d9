#!/usr/bin/env bash
# Installs what is missing, builds tonkel and runs every test. Usage: tools/test.sh [preset]
# (default, ci, asan, tsan). The live tests need a JACK server: one is started on the dummy
# driver if none runs, and stopped again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
tools/deps.sh
jobs="$(nproc)"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
started_jack=0
if [ "$(jack_wait -c 2>/dev/null)" != "running" ]; then
  tools/jack-dummy.sh start
  started_jack=1
fi
status=0
# A test that fails is run once more before it counts: the live tests play on a JACK server
# that, on a loaded machine, now and then fails to activate a client in time.
ctest --preset "$preset" -j "$jobs" --repeat until-pass:2 || status=$?
[ "$started_jack" -eq 1 ] && tools/jack-dummy.sh stop
exit "$status"

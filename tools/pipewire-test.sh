#!/usr/bin/env bash
# [BUILD_DIR]: the live device's tests against PipeWire's JACK, as most Linux desktops run it:
# a private PipeWire and WirePlumber (their own session bus and runtime directory, so that
# nothing of the machine's own sound server is met), a null sink at the graph's defaults
# (48000 Hz, 1024-frame quantum), and the tests under pw-jack. The tests that start a JACK
# server of their own are left out: PipeWire stands in for the server here.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
tests="$build/tests/tonkel_live_tests"
[ -x "$tests" ] || { echo "$0: no $tests (build first)" >&2; exit 2; }
for tool in pipewire wireplumber pw-cli pw-jack dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (tools/deps.sh)" >&2; exit 2; }
done

if [ -z "${TONKEL_PW_INNER:-}" ]; then
  runtime="$(mktemp -d /tmp/tonkel-pipewire.XXXXXX)"
  chmod 700 "$runtime"
  trap 'rm -rf "$runtime"' EXIT
  # Root in CI: PipeWire wants a runtime directory of its own and no real-time limits. Its
  # configuration and WirePlumber's saved state are private too, so no user's settings are met.
  mkdir -p "$runtime/config/wireplumber" "$runtime/state"
  # WirePlumber 0.4 (Debian 12) gives up when its Bluetooth part finds no logind (a container,
  # a chroot): its main configuration without that part, which nothing here needs.
  conf=/usr/share/wireplumber/wireplumber.conf
  if [ -f "$conf" ] && grep -q 'name = bluetooth.lua' "$conf"; then
    grep -v 'name = bluetooth.lua' "$conf" >"$runtime/config/wireplumber/wireplumber.conf"
  fi
  TONKEL_PW_INNER=1 XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$runtime/config" \
    XDG_STATE_HOME="$runtime/state" dbus-run-session -- "$0" "$@"
  exit $?
fi

unset PIPEWIRE_LATENCY PIPEWIRE_REMOTE
log="$XDG_RUNTIME_DIR/services.log"
pipewire >"$log" 2>&1 &
pw=$!
wp=
stop() {
  [ -n "$wp" ] && kill "$wp" 2>/dev/null || true
  kill "$pw" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop EXIT
# Each step waits for what it needs, up to 20 s on a loaded machine.
wait_for() {
  local i
  for i in $(seq 200); do
    if eval "$1"; then return 0; fi
    # A service that has exited will not come: say which, with its log.
    if ! kill -0 "$pw" 2>/dev/null || { [ -n "$wp" ] && ! kill -0 "$wp" 2>/dev/null; }; then
      kill -0 "$pw" 2>/dev/null && echo "$0: wireplumber exited (its log below)" >&2 ||
        echo "$0: pipewire exited (its log below)" >&2
      cat "$log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "$0: gave up waiting for: $1" >&2
  cat "$log" >&2
  return 1
}
wait_for '[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]'
wireplumber >>"$log" 2>&1 &
wp=$!
wait_for 'pw-cli info 0 >/dev/null 2>&1'
wait_for "pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=tonkel-null media.class=Audio/Sink object.linger=true audio.position=[FL FR] }' >/dev/null 2>&1"
wait_for 'pw-jack jack_lsp 2>/dev/null | grep -q "^tonkel-null:playback_FL"'
TONKEL_TEST_PIPEWIRE=1 pw-jack "$tests" \
  --gtest_filter='PipeWireJack.*:LiveDevice.ListsTheJackServersDevice:LiveDevice.AnUnknownDeviceNameIsNotReady:LiveDevice.AThousandRouteChangesWhileRenderingLeaveTheModulePlaying'

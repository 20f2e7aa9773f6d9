#!/usr/bin/env bash
# The main job on a fresh Debian or Ubuntu machine: installs what the programs need (not the
# tests' tools: tools/test.sh installs those), builds tonkel and renders the demo performance (examples/demo.tks, with examples/voice.wav as the microphone)
# to ./demo.wav, and its spectrogram to demo.png beside it. Usage: tools/demo.sh [OUT.wav]
set -euo pipefail
here="$(pwd)"
out="${1:-demo.wav}"
case "$out" in /*) ;; *) out="$here/$out" ;; esac
picture="${out%.wav}.png"
cd "$(dirname "$0")/.."
tools/deps.sh demo
# The programs alone: the tests and the benchmarks need libraries the demo does not install
# (the preset turns them on again for tools/test.sh).
cmake --preset default -DTONKEL_BUILD_TESTS=OFF -DTONKEL_BUILD_BENCH=OFF >/dev/null
cmake --build --preset default -j "${TONKEL_JOBS:-$(nproc)}" --target tonkel tonkel-two-button
# The application's log (a line or two per gesture) goes to a file; on failure its end is shown.
log=build/demo.log
if ! build/tonkel --script examples/demo.tks --in examples/voice.wav --out "$out" --spectrogram "$picture" 2>"$log"; then
  tail -n 20 "$log" >&2
  exit 1
fi
seconds="$(awk '$2 == "end" { print $1 }' examples/demo.tks)"
echo "tonkel: rendered examples/demo.tks (${seconds} s) to $out, its spectrogram to $picture (the log is in $(pwd)/$log)"
# A player that can play here: PipeWire's and PulseAudio's only with their server running,
# ALSA's with a sound card.
listen=""
if command -v pw-play >/dev/null && timeout 5 pw-cli info 0 >/dev/null 2>&1; then
  listen="pw-play '$out'"
elif command -v paplay >/dev/null && timeout 5 pactl info >/dev/null 2>&1; then
  listen="paplay '$out'"
elif command -v aplay >/dev/null && aplay -l 2>/dev/null | grep -q '^card'; then
  listen="aplay '$out'"
elif command -v ffplay >/dev/null; then
  listen="ffplay -nodisp -autoexit '$out'"
fi
live="build/tonkel --script examples/demo.tks --live"
if [ -n "$listen" ]; then
  echo "Listen: $listen   or play it live: $live"
else
  echo "Listen: no sound player runs here; 'sudo apt-get install alsa-utils' gives aplay ('aplay $out'," \
    "straight to the sound card), or play it live: $live"
fi

#!/usr/bin/env bash
# The main job on a fresh Debian or Ubuntu machine: installs what is missing, builds tonkel and
# renders the demo performance (examples/demo.tks, with examples/voice.wav as the microphone)
# to ./demo.wav, and its spectrogram to demo.png beside it. Usage: tools/demo.sh [OUT.wav]
set -euo pipefail
here="$(pwd)"
out="${1:-demo.wav}"
case "$out" in /*) ;; *) out="$here/$out" ;; esac
picture="${out%.wav}.png"
cd "$(dirname "$0")/.."
tools/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tonkel tonkel-two-button
# The application's log (a line or two per gesture) goes to a file; on failure its end is shown.
log=build/demo.log
if ! build/tonkel --script examples/demo.tks --in examples/voice.wav --out "$out" --spectrogram "$picture" 2>"$log"; then
  tail -n 20 "$log" >&2
  exit 1
fi
seconds="$(awk '$2 == "end" { print $1 }' examples/demo.tks)"
echo "tonkel: rendered examples/demo.tks (${seconds} s) to $out, its spectrogram to $picture (the log is in $(pwd)/$log)"
# A player that is there, named as the command to run.
player=""
for candidate in pw-play paplay aplay ffplay play mpv vlc; do
  if command -v "$candidate" >/dev/null 2>&1; then player="$candidate"; break; fi
done
case "$player" in
  ffplay) listen="ffplay -nodisp -autoexit '$out'" ;;
  "") listen="" ;;
  *) listen="$player '$out'" ;;
esac
if [ -n "$listen" ]; then
  echo "Listen: $listen   or play it live: build/tonkel --script examples/demo.tks --live"
else
  echo "Listen with any sound player (none is installed here; 'sudo apt-get install pipewire-bin' gives pw-play," \
    "'alsa-utils' gives aplay), or play it live: build/tonkel --script examples/demo.tks --live"
fi

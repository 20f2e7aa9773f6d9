#!/usr/bin/env bash
# The main job on a fresh Debian or Ubuntu machine: installs what is missing, builds tonkel and
# renders the demo performance (examples/demo.tks, with examples/voice.wav as the microphone)
# to ./demo.wav. Usage: tools/demo.sh [OUT.wav]
set -euo pipefail
here="$(pwd)"
out="${1:-demo.wav}"
case "$out" in /*) ;; *) out="$here/$out" ;; esac
cd "$(dirname "$0")/.."
tools/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tonkel tonkel-two-button
build/tonkel --script examples/demo.tks --in examples/voice.wav --out "$out"
seconds="$(awk '$2 == "end" { print $1 }' examples/demo.tks)"
echo "tonkel: rendered examples/demo.tks (${seconds} s) to $out"
echo "Listen with: aplay '$out'   (or any player), or play it live: build/tonkel --script examples/demo.tks --live"

#!/usr/bin/env bash
# Whole-process benchmark: renders a 10-minute performance headless and prints the real-time
# factor and the peak memory; with Debian's csound installed, renders the same tone with Csound
# and compares the CPU time. Usage: bench/process_bench.sh [BUILD_DIR] (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
tonkel="$build/tonkel"
[ -x "$tonkel" ] || { echo "process_bench: no $tonkel; build first (cmake --preset default && cmake --build --preset default)" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
seconds=600

# A performance that keeps the machinery busy: a tilt reading every 20 ms (as the accelerometer
# delivers them), a slider move every second, a finger glide every ten seconds.
awk -v dur="$seconds" 'BEGIN {
  pi = 3.141592653589793
  for (k = 0; k * 0.02 < dur; k++) {
    t = k * 0.02
    printf "%.2f accel %.4f %.4f -0.95\n", t, 0.4 * sin(2 * pi * t / 7), 0.3 * sin(2 * pi * t / 11)
    if (k % 50 == 25) printf "%.2f slider %.3f\n", t, 1 + 4 * (1 + sin(t / 13))
    if (k % 500 == 100) printf "%.2f touch down 1 40 40\n", t
    if (k % 500 > 100 && k % 500 < 200) printf "%.2f touch move 1 %d %d\n", t, 40 + (k % 500 - 100) * 2, 40 + (k % 500 - 100)
    if (k % 500 == 200) printf "%.2f touch up 1 240 140\n", t
  }
  printf "%d end\n", dur
}' > "$work/long.tks"
events=$(grep -c . "$work/long.tks")

measure() {  # prints "elapsed user sys maxKB" for the command
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
  cat "$work/time"
}

read -r elapsed user sys kb < <(measure "$tonkel" --script "$work/long.tks" --out "$work/tonkel.wav")
cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
echo "tonkel: $seconds s performance ($events events) rendered in ${elapsed} s wall, ${cpu} s CPU (user $user, sys $sys)"
awk -v d="$seconds" -v e="$elapsed" -v c="$cpu" 'BEGIN {
  printf "real-time factor: %.0f x (wall), %.0f x (CPU)\n", d / (e > 0 ? e : 0.001), d / (c > 0 ? c : 0.001) }'
echo "peak memory: $((kb / 1024)) MB ($kb KB maximum resident set)"

# The same tone, steady, for the comparison: tonkel's initial voice (440 Hz carrier, 880 Hz
# modulator, index 1) against Csound.
echo "$seconds end" > "$work/tone.tks"
read -r te tu ts tk < <(measure "$tonkel" --script "$work/tone.tks" --out "$work/tone.wav")
tcpu=$(awk -v u="$tu" -v s="$ts" 'BEGIN { print u + s }')
echo "tonkel, steady tone: ${te} s wall, ${tcpu} s CPU (user $tu, sys $ts), $((tk / 1024)) MB"
awk -v d="$seconds" -v c="$tcpu" 'BEGIN { printf "steady tone real-time factor: %.0f x (CPU)\n", d / (c > 0 ? c : 0.001) }'
if command -v csound >/dev/null; then
  # Csound's fastest form of the same signal: table-lookup phase modulation (a 2^16-point sine
  # table, interpolated), the carrier's phase offset by the modulator in cycles. Rendered to the
  # same kind of file (stereo 32-bit float WAV), then once without any output, which leaves
  # what writing the 211 MB costs.
  csd() {  # csd OPTIONS
    cat <<CSD
<CsoundSynthesizer>
<CsOptions>
$1
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = 120
nchnls = 2
0dbfs = 1
gisine ftgen 1, 0, 65536, 10, 1
instr 1
  amod oscili 1 / 6.283185307179586, 880, gisine
  aphc phasor 440
  asig tablei aphc + amod, gisine, 1, 0, 1
  outs asig, asig
endin
</CsInstruments>
<CsScore>
i 1 0 $seconds
</CsScore>
</CsoundSynthesizer>
CSD
  }
  csd "-d -m0 -W -f -o $work/csound.wav" > "$work/tone.csd"
  csd "-d -m0 -n" > "$work/silent.csd"
  read -r ce cu cs ck < <(measure csound "$work/tone.csd")
  ccpu=$(awk -v u="$cu" -v s="$cs" 'BEGIN { print u + s }')
  echo "csound, steady tone: ${ce} s wall, ${ccpu} s CPU (user $cu, sys $cs), $((ck / 1024)) MB"
  read -r ne nu ns nk < <(measure csound "$work/silent.csd")
  ncpu=$(awk -v u="$nu" -v s="$ns" 'BEGIN { print u + s }')
  echo "csound, steady tone without output: ${ncpu} s CPU (user $nu, sys $ns)"
  awk -v t="$tcpu" -v c="$ccpu" 'BEGIN { printf "csound/tonkel CPU ratio: %.2f\n", c / (t > 0 ? t : 0.001) }'
else
  echo "csound not installed (apt-get install csound): comparison skipped"
fi

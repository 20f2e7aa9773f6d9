#!/usr/bin/env bash
# Fuzzes the performance script parser for SECONDS (default 60) with libFuzzer, starting from
# the example performances. Usage: tools/fuzz.sh [SECONDS]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$tonkel_root"
seconds="${1:-60}"
tools/deps.sh native fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(jobs_for)" --target tonkel_fuzz_script
corpus="build-fuzz/fuzz-corpus"
mkdir -p "$corpus" build-fuzz/fuzz-artifacts
cp examples/*.tks "$corpus"/ 2>/dev/null || true
# A crash stops the run and leaves its input in build-fuzz/fuzz-artifacts; the status says so.
build-fuzz/tests/fuzz/tonkel_fuzz_script -max_total_time="$seconds" -max_len=4096 \
  -artifact_prefix=build-fuzz/fuzz-artifacts/ -print_final_stats=1 "$corpus"

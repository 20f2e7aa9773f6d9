#!/usr/bin/env bash
# A render past WAV's 4 GiB: the file must come out as RF64 and every frame must read back.
# Too slow and too big for CI; run by hand. Needs about 5.1 GB free beside OUT for the
# default 14400 seconds (8 bytes a frame, 44100 frames a second).
#   bench/long_render.sh [SECONDS [OUT]]     (defaults: 14400, a temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-14400}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=${2:-$work/long.wav}
tonkel=${TONKEL:-build/tonkel}

printf '0 accel 0.2 -0.1 -0.97\n%s slider 4\n%s end\n' "$((seconds / 2))" "$seconds" > "$work/long.tks"
frames=$((seconds * 44100))
echo "rendering $seconds s ($frames frames) to $out"
start=$(date +%s%N)
"$tonkel" --script "$work/long.tks" --out "$out" 2> "$work/log"
end=$(date +%s%N)
echo "rendered in $(( (end - start) / 1000000 )) ms, $(stat -c %s "$out") bytes"

cat > "$work/check.cpp" <<'CPP'
#include <sndfile.h>
#include <cstdio>
#include <cstdlib>
#include <vector>
// Reads the file through libsndfile to its end: format, frame count, and every frame.
int main(int argc, char** argv)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (!f) { std::printf("cannot read: %s\n", sf_strerror(nullptr)); return 1; }
    const long long want = std::atoll(argv[2]);
    std::vector<float> buffer(1 << 20);
    long long got = 0;
    sf_count_t n;
    while ((n = sf_readf_float(f, buffer.data(), (sf_count_t)buffer.size() / 2)) > 0) got += n;
    const bool rf64 = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64;
    std::printf("format %s, header says %lld frames, read %lld, expected %lld\n", rf64 ? "RF64" : "not RF64",
                (long long)info.frames, got, want);
    return rf64 && info.frames == want && got == want ? 0 : 1;
}
CPP
c++ -O2 -o "$work/check" "$work/check.cpp" -lsndfile
"$work/check" "$out" "$frames" && echo "every frame reads back"

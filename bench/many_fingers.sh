#!/usr/bin/env bash
# Fingers held at once: every touch event hands the application all the fingers down, so a
# script's cost grows with how many it holds. A script may hold at most 10000 (refused past
# that, before anything is rendered); this times renders up to the limit and past it.
#   bench/many_fingers.sh            (TONKEL=path/to/tonkel to time another build)
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tonkel=${TONKEL:-build/tonkel}

# N fingers land at time 0, then finger 1 moves M times; 1 s long.
script() {
    awk -v n="$1" -v m="$2" 'BEGIN {
        for (f = 1; f <= n; f++) printf "0 touch down %d %d %d\n", f, 1 + f % 300, 1 + f % 299
        for (i = 1; i <= m; i++) printf "0.5 touch move 1 %d 100\n", 1 + i % 300
        print "1 end"
    }' > "$work/s.tks"
}

run() {
    script "$1" "$2"
    local start end status
    start=$(date +%s.%N)
    set +e
    "$tonkel" --quiet --script "$work/s.tks" --out "$work/out.wav" 2> "$work/err"
    status=$?
    set -e
    end=$(date +%s.%N)
    printf '%7d fingers down, %6d moves: %6.2f s, status %d  %s\n' "$1" "$2" "$(echo "$end - $start" | bc)" \
        "$status" "$(tail -1 "$work/err" | sed 's/^tonkel: .*s.tks:/s.tks:/')"
}

for n in 1000 8000 10000 32000 128000; do run "$n" 0; done
for n in 1 10000; do run "$n" 40000; done

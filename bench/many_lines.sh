#!/usr/bin/env bash
# A script past 2^31 lines: the bad line at its end must be reported with its true number.
# Needs about 2.2 GB of disk and 5 GB of memory for a few seconds; run by hand.
#   bench/many_lines.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tonkel=${TONKEL:-build/tonkel}
blank=$(( (1 << 31) + 9 ))
{ head -c "$blank" /dev/zero | tr '\0' '\n'; printf 'soon end\n'; } > "$work/many.tks"
want="many.tks:$((blank + 1)): time 'soon' is not a number"
set +e
"$tonkel" --script "$work/many.tks" --out "$work/out.wav" 2> "$work/err"
status=$?
set -e
tail -1 "$work/err"
if [ "$status" -eq 2 ] && grep -qF "$want" "$work/err"; then echo "line $((blank + 1)) named"; else echo "wanted: $want"; exit 1; fi

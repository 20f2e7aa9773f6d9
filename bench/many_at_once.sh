#!/usr/bin/env bash
# Programs started at once on one JACK server: COUNT (12) tonkels --live, TRIES (20) times, on
# a dummy server (44100/120) of the run's own in a /dev/shm of its own. Each must play ("JACK
# runs") or say why ("no audio device"), and end on SIGTERM; the 60 s for each are a guard, not
# a measure. Prints each try's count of those that played, said why, or hung.
#   bench/many_at_once.sh [COUNT [TRIES]]     (TONKEL=path/to/tonkel to run another build)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib.sh
if [ -z "${TONKEL_PRIVATE_SHM:-}" ]; then in_private_shm "$0" "$@"; exit; fi
count=${1:-12}
tries=${2:-20}
tonkel=$(realpath "${TONKEL:-build/tonkel}")
work=$(mktemp -d)
export JACK_DEFAULT_SERVER=manyatonce
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 44100 -p 120 >"$work/jackd.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
jack_wait -w -t 20 >/dev/null
printf '0 accel 0.2 0 -1\n600 end\n' >"$work/s.tks"
hangs=0
for t in $(seq "$tries"); do
  pids=()
  for i in $(seq "$count"); do
    "$tonkel" --script "$work/s.tks" --live >/dev/null 2>"$work/$i.log" &
    pids+=($!)
  done
  played=0 said=0 hung=0
  for i in $(seq "$count"); do
    for _ in $(seq 3000); do
      grep -q "LiveDevice: JACK runs \|no audio device" "$work/$i.log" && break
      sleep 0.02
    done
    if grep -q "no audio device" "$work/$i.log"; then said=$((said + 1))
    elif grep -q "LiveDevice: JACK runs " "$work/$i.log"; then played=$((played + 1))
    else hung=$((hung + 1)); fi
  done
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for i in $(seq "$count"); do
    p=${pids[$((i - 1))]}
    for _ in $(seq 3000); do kill -0 "$p" 2>/dev/null || break; sleep 0.02; done
    if kill -0 "$p" 2>/dev/null; then
      # Said nothing, or did not end: one that hangs, counted once.
      grep -q "LiveDevice: JACK runs \|no audio device" "$work/$i.log" && hung=$((hung + 1))
      kill -KILL "$p"
    fi
    wait "$p" 2>/dev/null || true
  done
  hangs=$((hangs + hung))
  echo "try $t: $played played, $said said why, $hung hung"
  [ -z "${KEEP:-}" ] || cp "$work/1.log" "$work/try$t.log"
done
echo "$count at once, $tries tries: $hangs hung"

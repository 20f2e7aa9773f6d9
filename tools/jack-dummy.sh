#!/usr/bin/env bash
# start [--realtime] | stop: a JACK server on the dummy driver at 44100 Hz, 120-frame periods,
# for the live tests. `start` does nothing when a server already answers. --realtime runs the
# server and its clients' process threads with SCHED_FIFO (root, or an rtprio limit), as a
# musician's server would run; the tests do not need it, the live benchmark does.
set -euo pipefail
# Beside the server's own files in /dev/shm: a run with a /dev/shm of its own (tools/test.sh
# in CI) has a server, and these, of its own.
pidfile="${TONKEL_JACK_PIDFILE:-/dev/shm/tonkel-jackd-$(id -u).pid}"
log="${pidfile%.pid}.log"
case "${1:-}" in
  start)
    # jack_wait -c exits 0 either way; only its answer tells.
    if [ "$(jack_wait -c 2>/dev/null)" = "running" ]; then echo "tonkel: using the running JACK server"; exit 0; fi
    # A server killed outright (the live tests kill one on purpose) leaves its entry in JACK's
    # shared registry, and a full registry refuses new servers. With no server running, the
    # registry holds nothing worth keeping.
    if ! pgrep -x jackd >/dev/null; then rm -f /dev/shm/jack-shm-registry; fi
    scheduling=(--no-realtime)
    if [ "${2:-}" = "--realtime" ]; then scheduling=(--realtime --realtime-priority 70); fi
    # Ahead of the machine's other work where it may be (root): a server kept from running for a
    # moment fails the clients that open meanwhile.
    ahead=()
    [ "$(id -u)" -eq 0 ] && ahead=(nice -n -10)
    nohup "${ahead[@]}" jackd "${scheduling[@]}" -d dummy -r 44100 -p 120 >"$log" 2>&1 &
    echo $! >"$pidfile"
    # While it waits, jack_wait's client says at every try that no server answers yet: only
    # worth showing when none ever does.
    if ! jack_wait -w -t 10 >/dev/null 2>"$log.wait"; then
      echo "tonkel: the JACK server did not start:" >&2; cat "$log" "$log.wait" >&2; rm -f "$log.wait"; exit 1
    fi
    rm -f "$log.wait"
    echo "tonkel: JACK dummy server running (pid $(cat "$pidfile"))"
    ;;
  stop)
    if [ -f "$pidfile" ]; then
      kill "$(cat "$pidfile")" 2>/dev/null || true
      rm -f "$pidfile"
    fi
    ;;
  *) echo "usage: $0 start [--realtime] | stop" >&2; exit 2 ;;
esac

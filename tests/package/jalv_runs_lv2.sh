#!/usr/bin/env bash
# The LV2 bundle in jalv, the reference LV2 host built on lilv (no JUCE in it),
# on a JACK server of its own with the dummy driver: jalv must find the plug-in
# from the bundle's folder alone, make its four inputs (bass and kick, left and
# right) and two outputs, run it, read its 12 ms latency from the latency port
# and pass it on to JACK, and stop cleanly. Exits 2 (skipped) without jalv.
# Arguments: the LV2 bundle, its URI.
set -euo pipefail
bundle="$1" uri="$2"

for tool in jalv jackd jack_lsp jack_connect; do
    command -v "$tool" > /dev/null || { echo "no $tool (Debian's jalv and jackd2; scripts/bootstrap installs them)"; exit 2; }
done

server="lumo-test-$$"
export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
export LV2_PATH="$(cd "$(dirname "$bundle")" && pwd)"
log="$(mktemp -d)"
jackd_pid="" jalv_pid=""
cleanup () {
    [[ -z "$jalv_pid" ]] || kill "$jalv_pid" 2> /dev/null || true
    [[ -z "$jackd_pid" ]] || kill "$jackd_pid" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf -- "$log"
}
trap cleanup EXIT
fail () { echo "FAILED: $*"; for f in "$log"/*.log; do echo "--- $f"; cat "$f"; done; exit 1; }

# Waits up to 10 s for a command to succeed, or for JACK to list a port.
await () { for _ in $(seq 100); do "$@" > /dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }
has_port () { jack_lsp 2> /dev/null | grep -qxF "$1"; }

rate=48000 period=256
jackd --no-realtime -n "$server" -d dummy -r "$rate" -p "$period" > "$log/jackd.log" 2>&1 &
jackd_pid=$!
await has_port system:playback_1 || fail "the JACK server did not start"

jalv -i "$uri" < /dev/null > "$log/jalv.log" 2>&1 &
jalv_pid=$!
await has_port "Lumo Vell:audio_out_2" || fail "jalv made no ports for $uri"

ports="$(jack_lsp | { grep '^Lumo Vell:' || true; } | sort | tr '\n' ' ')"
expected="Lumo Vell:audio_in_1 Lumo Vell:audio_in_2 Lumo Vell:audio_in_3 Lumo Vell:audio_in_4 Lumo Vell:audio_out_1 Lumo Vell:audio_out_2 "
[[ "$ports" == "$expected" ]] || fail "ports: $ports"

# Through the plug-in to the dummy playback: JACK adds the plug-in's latency
# to what lies downstream of its input.
jack_connect "Lumo Vell:audio_out_1" system:playback_1
latency=$(( (rate * 12 + 999) / 1000 ))
downstream="$(jack_lsp -l system:playback_1 | sed -n 's/.*playback latency = \[ [0-9]* \([0-9]*\) \].*/\1/p')"
await bash -c "jack_lsp -l 'Lumo Vell:audio_out_1' | grep -q 'playback latency = \[ $latency $((downstream + latency)) \]'" \
    || fail "the plug-in's latency ($latency frames) did not reach JACK: $(jack_lsp -l 'Lumo Vell:audio_out_1' | tr '\n' ' ')"

# It keeps running, then stops when asked.
sleep 1
kill -0 "$jalv_pid" 2> /dev/null || fail "jalv stopped on its own"
kill -INT "$jalv_pid"
status=0
wait "$jalv_pid" || status=$?
jalv_pid=""
[[ $status -eq 0 ]] || fail "jalv exited with $status"
echo "jalv ran $uri: ports $ports; latency $latency frames"

#!/usr/bin/env bash
# Runs the standalone application as a user would: under a virtual display with a JACK server
# on its dummy backend and a fresh home folder. It checks the pedal face on screen, plays a
# signal through the application and records it, quits through the window's close button,
# reads the saved state, changes it, and starts again to see the change in effect.
set -euo pipefail

app=$1 tool=$2 loop=$3 work=$4
# A display and a JACK server of our own, whatever else runs on the machine.
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"
fresh_home
start_xvfb 1024x1000x24
start_jackd standalone

# Open the audio device on JACK and hear the input (no feedback loop here).
write_jack_settings "$settings" hear

app_window() {
    running "$app_pid" || fail "the application exited at start-up: $(cat "$work/app-$app_name.log")"
    window=$(xdotool search --name '^Ombrelo$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ]
}

start_app_and_audio() { # name: starts the application and waits until its audio runs too
    start_app "$1"
    wait_until 60 "the application's window" app_window
    wait_until 60 "the application's JACK ports to connect to the system ports" app_ports_connected
}

# First start: the pedal face is on screen, engaged.
start_app_and_audio first
header=$(count_colour "$work/first.png" "#b62d26")
lamp=$(count_colour "$work/first.png" "#e02e25")
echo "first start: $header header pixels, $lamp engaged-lamp pixels"
[ "$header" -gt 30000 ] || fail "the red header band is not on screen"
[ "$lamp" -gt 100 ] || fail "the engaged lamp is not lit"

# Audio through the application, against the processor run offline on the same signal.
grep -q '^Ombrelo:in_1$' "$work/ports" || fail "the application has no JACK input ports"
"$tool" make-signal "$work/in.raw" 48000 2
# JUCE's JACK device connected the application's ports to the system ports when it opened,
# so the loop client's connections change none of its active channels and do not restart it:
# the take meets the processor as it started, fed only silence. A take with xruns reported
# during it (status 3) counts if it still matches exactly; if not, it is taken again on a
# fresh start of the application, at most three times in all.
for attempt in 1 2 3; do
    status=0
    take_with "$loop" --play "$work/in.raw" --record "$work/out.raw" \
        --to Ombrelo:in_1,Ombrelo:in_2 --from Ombrelo:out_1,Ombrelo:out_2 || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "the take through the application did not complete (ombrelo-jack-loop status $status)"
    if "$tool" expect-audio "$work/in.raw" "$work/out.raw" 48000; then
        [ "$status" -eq 0 ] || echo "take $attempt had xruns reported and matches exactly all the same"
        break
    fi
    if [ "$status" -ne 3 ] || [ "$attempt" -eq 3 ]; then
        fail "the application's output differs from processBlock"
    fi
    echo "retake: take $attempt through the application had xruns and does not match"
    quit_through_close_button
    start_app_and_audio "first-retake$attempt"
done

quit_through_close_button
grep -q 'name="filterState"' "$settings" || fail "no filterState saved at quit"
"$tool" show "$settings" || fail "the saved filterState is not a valid state"

# Change the saved state, start again, and see it in effect.
"$tool" set "$settings" program=2 enabled=0
start_app_and_audio second
engaged=$(count_colour "$work/second.png" "#e02e25")
bypassed=$(count_colour "$work/second.png" "#463c36")
echo "second start: $engaged engaged-lamp pixels, $bypassed bypassed-lamp pixels"
{ [ "$engaged" -eq 0 ] && [ "$bypassed" -gt 100 ]; } || fail "the restored bypass does not show on the lamp"
quit_through_close_button
state=$("$tool" show "$settings") || fail "the state saved at the second quit is not valid"
echo "$state"
echo "$state" | grep -q "program=2 " || fail "program 2 was not restored"
echo "$state" | grep -q " enabled=0" || fail "the footswitch was not restored"
echo "$state" | grep -q " c=0.92" || fail "program 2's Sustain is not in effect"
echo "standalone: all checks passed"

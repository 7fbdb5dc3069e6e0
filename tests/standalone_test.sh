#!/usr/bin/env bash
# Runs the standalone application as a user would: under a virtual display with a JACK server
# on its dummy backend and a fresh home folder. It checks the pedal face on screen, plays a
# signal through the application and records it, quits through the window's close button,
# reads the saved state, changes it, and starts again to see the change in effect.
set -euo pipefail

app=$1 tool=$2 loop=$3 work=$4
rm -rf "$work"
mkdir -p "$work/home/.config"
export HOME="$work/home"
settings="$HOME/.config/Ombrelo.settings"

# A display and a JACK server of our own, whatever else runs on the machine.
for n in $(seq 300 400); do
    [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
export JACK_DEFAULT_SERVER="ombrelo-standalone-$$"
export JACK_NO_AUDIO_RESERVATION=1

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
export DISPLAY="$display"
jack_wait -w -t 20 >/dev/null

# Open the audio device on JACK and hear the input (no feedback loop here).
cat >"$settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML

fail() { echo "FAIL: $*"; exit 1; }

count_colour() { # image, colour: how many pixels have exactly that colour
    convert "$1" -alpha off -fill black +opaque "$2" -fill white -opaque "$2" -format "%[fx:round(mean*w*h)]" info:
}

start_app() {
    "$app" >"$work/app-$1.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    window=""
    for _ in $(seq 100); do
        window=$(xdotool search --name '^Ombrelo$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || fail "no window appeared"
    sleep 2 # let the editor paint and the audio device open
}

screenshot() {
    xwd -root -silent | convert xwd:- "$work/$1.png"
}

quit_through_close_button() {
    # The window draws its own title bar; the close button is its rightmost button.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --sync $((X + WIDTH - 14)) $((Y + 12)) click 1
    for _ in $(seq 100); do
        kill -0 "$app_pid" 2>/dev/null || return 0
        sleep 0.1
    done
    fail "the application did not quit from its close button"
}

# First start: the pedal face is on screen, engaged.
start_app first
screenshot first
header=$(count_colour "$work/first.png" "#b62d26")
lamp=$(count_colour "$work/first.png" "#e02e25")
echo "first start: $header header pixels, $lamp engaged-lamp pixels"
[ "$header" -gt 30000 ] || fail "the red header band is not on screen"
[ "$lamp" -gt 100 ] || fail "the engaged lamp is not lit"

# Audio through the application, against the processor run offline on the same signal.
jack_lsp | grep -q '^Ombrelo:in_1$' || fail "the application has no JACK input ports"
"$tool" make-signal "$work/in.raw" 48000 2
"$loop" --play "$work/in.raw" --record "$work/out.raw" \
    --to Ombrelo:in_1,Ombrelo:in_2 --from Ombrelo:out_1,Ombrelo:out_2
"$tool" expect-audio "$work/in.raw" "$work/out.raw" 48000 || fail "the application's output differs from processBlock"

quit_through_close_button
grep -q 'name="filterState"' "$settings" || fail "no filterState saved at quit"
"$tool" show "$settings" || fail "the saved filterState is not a valid state"

# Change the saved state, start again, and see it in effect.
"$tool" set "$settings" program=2 enabled=0
start_app second
screenshot second
engaged=$(count_colour "$work/second.png" "#e02e25")
bypassed=$(count_colour "$work/second.png" "#463c36")
echo "second start: $engaged engaged-lamp pixels, $bypassed bypassed-lamp pixels"
[ "$engaged" -eq 0 ] && [ "$bypassed" -gt 100 ] || fail "the restored bypass does not show on the lamp"
quit_through_close_button
state=$("$tool" show "$settings") || fail "the state saved at the second quit is not valid"
echo "$state"
echo "$state" | grep -q "program=2 " || fail "program 2 was not restored"
echo "$state" | grep -q " enabled=0" || fail "the footswitch was not restored"
echo "$state" | grep -q " c=0.92" || fail "program 2's Sustain is not in effect"
echo "standalone: all checks passed"

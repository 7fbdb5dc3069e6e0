#!/usr/bin/env bash
# The LV2 plug-in in a real third-party host: jalv, under a JACK server on its dummy backend.
# A JACK client of our own plays a signal into jalv's audio inputs, sends MIDI control changes
# into its MIDI input and records its outputs. Knobs and bindings are set through jalv's console.
set -euo pipefail

bundle_dir=$(cd "$1" && pwd) tool=$2 loop=$3 work=$4 uri=$5
rm -rf "$work"
mkdir -p "$work"
export LV2_PATH="$bundle_dir"
export JACK_DEFAULT_SERVER="ombrelo-jalv-$$"
export JACK_NO_AUDIO_RESERVATION=1
export HOME="$work"

pids=()
cleanup() {
    exec 3>&- 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 20 >/dev/null

start_jalv() { # name, then jalv options: a fresh plug-in instance, its console on descriptor 3
    local name=$1
    shift
    mkfifo "$work/console-$name"
    stdbuf -oL jalv "$@" -n ombrelo-lv2 "$uri" <"$work/console-$name" >"$work/jalv-$name.log" 2>&1 &
    jalv_pid=$!
    pids+=("$jalv_pid")
    exec 3>"$work/console-$name"
    for _ in $(seq 100); do
        # Ready when its ports exist and its console has started.
        if jack_lsp 2>/dev/null | grep -q '^ombrelo-lv2:audio_in_1$' && grep -q '^MIDI buffers' "$work/jalv-$name.log"; then
            sleep 0.3
            return 0
        fi
        sleep 0.1
    done
    fail "jalv did not come up: $(cat "$work/jalv-$name.log")"
}

stop_jalv() {
    exec 3>&-
    kill "$jalv_pid" 2>/dev/null || true
    wait "$jalv_pid" 2>/dev/null || true
}

console() {
    echo "$*" >&3
    sleep 0.3
    if grep -q "^error\|> error" "$work/jalv-"*.log; then
        fail "jalv refused \"$*\": $(grep error "$work/jalv-"*.log)"
    fi
}

play() { # output name, then extra options for the loop client
    local out=$1
    shift
    "$loop" --play "$work/in.raw" --record "$work/$out.raw" \
        --to ombrelo-lv2:audio_in_1,ombrelo-lv2:audio_in_2 \
        --from ombrelo-lv2:audio_out_1,ombrelo-lv2:audio_out_2 --lead 4800 --tail 4800 "$@"
}

"$tool" make-signal "$work/in.raw" 48000 1.5

state() { # name, then id=value settings: an LV2 state folder holding them
    local name=$1
    shift
    "$tool" make-lv2-state "$work/state-$name" "$uri" "$@"
    echo "$work/state-$name"
}

# With its defaults, the plug-in in jalv sounds exactly like processBlock.
start_jalv defaults
play defaults
"$tool" expect-audio "$work/in.raw" "$work/defaults.raw" 48000 || fail "jalv's output differs from processBlock"
stop_jalv

# Knobs recalled from a saved state.
start_jalv knobs -l "$(state knobs a=0.7 b=0.3 c=0.8)"
play knobs
"$tool" expect-audio "$work/in.raw" "$work/knobs.raw" 48000 a=0.7 b=0.3 c=0.8 || fail "the recalled knobs are not in effect"
stop_jalv

# A factory program chosen through the console's preset command.
start_jalv preset
console preset "$uri:preset3"
sleep 0.5
play preset
"$tool" expect-audio "$work/in.raw" "$work/preset.raw" 48000 a=0.55 b=0.22 c=0.92 || fail "the Woolly Wall preset is not in effect"
stop_jalv

# A binding from the state, then the controller sent over JACK MIDI: Volume goes to 0.
start_jalv binding -l "$(state binding cc0=7)"
play binding --midi-to ombrelo-lv2:in --cc 0:7:0
"$tool" expect-silence "$work/binding.raw" 2400 || fail "CC 7 did not turn the bound Volume down"
stop_jalv

# The footswitch bound to CC 64 and switched off: the output is the dry signal, aligned.
start_jalv footswitch -l "$(state footswitch ccBypass=64)"
play footswitch --midi-to ombrelo-lv2:in --cc 0:64:0
"$tool" expect-dry "$work/in.raw" "$work/footswitch.raw" 2400 || fail "CC 64 did not bypass to the aligned dry signal"
stop_jalv

# The plug-in's own editor, as jalv's GTK front end embeds it, under a virtual display.
for n in $(seq 500 600); do
    [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1024x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
DISPLAY="$display" jalv.gtk3 -n ombrelo-lv2-ui "$uri" >"$work/jalv-ui.log" 2>&1 &
ui_pid=$!
pids+=("$ui_pid")
header=0
for _ in $(seq 30); do
    sleep 0.5
    header=$(DISPLAY="$display" xwd -root -silent | convert xwd:- -alpha off -fill black +opaque "#b62d26" -fill white -opaque "#b62d26" -format "%[fx:round(mean*w*h)]" info:)
    [ "$header" -gt 30000 ] && break
done
echo "editor in jalv.gtk3: $header header pixels"
[ "$header" -gt 30000 ] || fail "the plug-in's editor did not show in jalv.gtk3"
kill -0 "$ui_pid" || fail "jalv.gtk3 died with the editor open"
kill "$ui_pid"

echo "jalv: all checks passed"

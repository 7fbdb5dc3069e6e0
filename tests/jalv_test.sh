#!/usr/bin/env bash
# The LV2 plug-in in a real third-party host: jalv, under a JACK server on its dummy backend.
# A JACK client of our own plays a signal into jalv's audio inputs, sends MIDI control changes
# into its MIDI input and records its outputs. Knobs and bindings are set through jalv's console.
set -euo pipefail

bundle_dir=$(cd "$1" && pwd) tool=$2 loop=$3 work=$4 uri=$5
rm -rf "$work"
mkdir -p "$work"
export LV2_PATH="$bundle_dir"
export HOME="$work"
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"

# The display first: the plug-in's JUCE code opens a connection to a display even in the
# console jalv, and it must be ours, alive until jalv has gone.
start_xvfb 1024x900x24
start_jackd jalv

# jalv prints its console prompt, unbuffered, each time it is ready for a command: once the
# plug-in runs, and again after each command has taken effect.
prompts() {
    { grep -o '> ' "$work/jalv-$jalv_name.log" 2>/dev/null || true; } | wc -l
}

jalv_is_ready() {
    running "$jalv_pid" || fail "jalv exited: $(cat "$work/jalv-$jalv_name.log")"
    [ "$(prompts)" -ge 1 ] # the console starts once the plug-in is running in JACK
}

start_jalv() { # name, then jalv options: a fresh plug-in instance, its console on descriptor 3
    jalv_name=$1
    shift
    mkfifo "$work/console-$jalv_name"
    stdbuf -o0 jalv "$@" -n ombrelo-lv2 "$uri" <"$work/console-$jalv_name" >"$work/jalv-$jalv_name.log" 2>&1 &
    jalv_pid=$!
    track "$jalv_pid" jalv
    exec 3>"$work/console-$jalv_name"
    wait_until 60 "jalv to run the plug-in and open its console" jalv_is_ready
}

stop_jalv() { # jalv leaves when its console closes
    exec 3>&-
    stop_process "$jalv_pid" jalv 30
}

console() { # a command, done when jalv prompts again
    local before
    before=$(prompts)
    echo "$*" >&3
    wait_until 60 "jalv to carry out \"$*\"" prompted_since "$before"
    if grep -q "^error\|> error" "$work/jalv-$jalv_name.log"; then
        fail "jalv refused \"$*\": $(grep error "$work/jalv-$jalv_name.log")"
    fi
}

prompted_since() {
    running "$jalv_pid" || fail "jalv exited: $(cat "$work/jalv-$jalv_name.log")"
    [ "$(prompts)" -gt "$1" ]
}

# What jalv's console shows: `controls` prints every control port's value.
control_value() { # symbol: the value jalv printed last for it
    grep -oE "(^|[^A-Za-z0-9_])$1 = [-+0-9.e]+" "$work/jalv-$jalv_name.log" | tail -1 | sed 's/.* = //'
}
expect_controls() { # symbol=value...
    console controls
    local expected value
    for expected in "$@"; do
        value=$(control_value "${expected%%=*}")
        awk -v got="$value" -v want="${expected#*=}" 'BEGIN { exit !(got != "" && (got - want)^2 < 1e-10) }' ||
            fail "jalv shows ${expected%%=*}=${value:-nothing}, expected ${expected#*=}"
    done
}

"$tool" make-signal "$work/in.raw" 48000 1.5

state() { # name, then id=value settings: an LV2 state folder holding them
    local name=$1
    shift
    "$tool" make-lv2-state "$work/state-$name" "$uri" "$@"
    echo "$work/state-$name"
}

# One case: `setup` starts a fresh jalv and sets it up, the loop client plays the signal
# through it and records, and the check compares the recording. A take with xruns reported
# during it (status 3) counts if it still matches exactly; if not, it is taken again from a
# fresh instance, at most three times in all.
take() { # case name, setup function, what a failed check means, the check, --, loop options
    local name=$1 setup=$2 meaning=$3 attempt status check=()
    shift 3
    while [ "$1" != -- ]; do
        check+=("$1")
        shift
    done
    shift
    for attempt in 1 2 3; do
        "$setup" "$name-$attempt"
        status=0
        take_with "$loop" --play "$work/in.raw" --record "$work/$name.raw" \
            --to ombrelo-lv2:audio_in_1,ombrelo-lv2:audio_in_2 \
            --from ombrelo-lv2:audio_out_1,ombrelo-lv2:audio_out_2 --lead 4800 --tail 4800 "$@" 3>&- || status=$?
        [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "the take \"$name\" did not complete (ombrelo-jack-loop status $status)"
        if "${check[@]}"; then
            [ "$status" -eq 0 ] || echo "take $attempt of \"$name\" had xruns reported and matches exactly all the same"
            stop_jalv
            return 0
        fi
        [ "$status" -eq 3 ] || fail "$meaning"
        echo "retake: take $attempt of \"$name\" had xruns and does not match"
        stop_jalv
    done
    fail "$meaning (three takes, each with xruns)"
}

defaults() { start_jalv "$1"; }
knobs() { start_jalv "$1" -l "$(state knobs a=0.7 b=0.3 c=0.8)"; }
preset() { # a factory program chosen at the console: jalv restores it while the plug-in is
    # paused and prompts again only once it is in place, before the take starts
    start_jalv "$1"
    console preset "$uri:preset3"
}
binding() { start_jalv "$1" -l "$(state binding cc0=7)"; }
footswitch() { start_jalv "$1" -l "$(state footswitch ccBypass=64)"; }

# jalv saves a state only from jalv.gtk3's File > Save (Ctrl+S). Its generic UI (the pedal's
# editor closed) is driven by keys: the dialog's name field takes the folder, and Return, once
# the field's completion has let it through, saves. The folder then holds what jalv saved: the
# control ports' values and the pedal's state.
window_named() { xdotool search --name "$1" >/dev/null 2>&1; }
saved_in() { [ -f "$1/state.ttl" ] && [ -f "$1/manifest.ttl" ] && ! window_named '^Save State$'; }
confirm_save() { # folder: Return in the dialog, again while it stays open without saving
    local folder=$1 deadline=$((SECONDS + 60)) pressed
    until saved_in "$folder"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "jalv.gtk3 did not save to $folder: $(cat "$work/jalv-gtk-save.log")"
        window_named '^Save State$' && xdotool key Return
        pressed=$SECONDS
        while [ $((SECONDS - pressed)) -lt 2 ] && ! saved_in "$folder"; do sleep 0.1; done
    done
}
save_in_jalv_gtk() { # folder, then jalv.gtk3 options: a fresh instance set up so, saved
    local folder=$1 pid
    shift
    jalv.gtk3 -g "$@" --jack-name ombrelo-lv2-save "$uri" >"$work/jalv-gtk-save.log" 2>&1 &
    pid=$!
    track "$pid" jalv.gtk3
    wait_until 60 "jalv.gtk3's window" window_named '^Ombrelo$'
    xdotool windowfocus --sync "$(xdotool search --name '^Ombrelo$' | head -1)"
    xdotool key ctrl+s
    wait_until 60 "jalv.gtk3's Save State dialog" window_named '^Save State$'
    xdotool type --delay 10 "$folder"
    confirm_save "$folder"
    stop_process "$pid" jalv.gtk3
    untrack "$pid"
}

# Volume bound to CC 7 and saved by jalv, twice. Learned from MIDI with the pedal's editor
# closed (here: the binding in the pedal's state, its port never told), the port stands at -1
# ("Off") and only the pedal's state holds the binding; set at jalv's port (or learned with the
# editor open, which tells the port), both hold it.
save_in_jalv_gtk "$work/saved-learned" -l "$(state learned cc0=7)"
save_in_jalv_gtk "$work/saved-set" -c cc0=7
# Reloaded, jalv restores the pedal's state and then sets the ports, whose values are no change
# to the pedal: it shows the port, and the pedal keeps CC 7 either way.
learned_binding() {
    start_jalv "$1" -l "$work/saved-learned"
    expect_controls cc0=-1 a=0.5
}
shown_binding() {
    start_jalv "$1" -l "$work/saved-set"
    expect_controls cc0=7 a=0.5
}

# With its defaults, the plug-in in jalv sounds exactly like processBlock.
take defaults defaults "jalv's output differs from processBlock" \
    "$tool" expect-audio "$work/in.raw" "$work/defaults.raw" 48000 --

# Knobs recalled from a saved state.
take knobs knobs "the recalled knobs are not in effect" \
    "$tool" expect-audio "$work/in.raw" "$work/knobs.raw" 48000 a=0.7 b=0.3 c=0.8 --

# A factory program chosen through the console's preset command.
take preset preset "the Woolly Wall preset is not in effect" \
    "$tool" expect-audio "$work/in.raw" "$work/preset.raw" 48000 a=0.55 b=0.22 c=0.92 --

# A binding from the state, then the controller sent over JACK MIDI: Volume goes to 0.
take binding binding "CC 7 did not turn the bound Volume down" \
    "$tool" expect-silence "$work/binding.raw" 2400 -- --midi-to ombrelo-lv2:in --cc 0:7:0

# A binding saved by jalv and reloaded, with its port left at "Off" and with its port holding
# it: CC 7 still turns Volume down.
take learned-binding learned_binding "after a reload, CC 7 no longer turns the learned Volume binding down" \
    "$tool" expect-silence "$work/learned-binding.raw" 2400 -- --midi-to ombrelo-lv2:in --cc 0:7:0
take shown-binding shown_binding "after a reload, CC 7 no longer turns the Volume binding jalv shows down" \
    "$tool" expect-silence "$work/shown-binding.raw" 2400 -- --midi-to ombrelo-lv2:in --cc 0:7:0
echo "jalv: a learned binding comes back after a reload; jalv shows its port (-1 if the editor was closed at the learn)"

# The footswitch bound to CC 64 and switched off: the output is the dry signal, aligned.
take footswitch footswitch "CC 64 did not bypass to the aligned dry signal" \
    "$tool" expect-dry "$work/in.raw" "$work/footswitch.raw" 2400 -- --midi-to ombrelo-lv2:in --cc 0:64:0

# What jalv's console shows: `controls` prints every control port's value, which is the
# pedal's own, and `set` moves one by its symbol.
console_knob() { # the defaults at insert, Woolly Wall's knobs once chosen, then Sustain set to 0.9
    start_jalv "$1"
    expect_controls a=0.5 cc0=-1 b=0.5 cc1=-1 c=0.5 cc2=-1 enabled=1 ccBypass=-1
    console preset "$uri:preset3"
    expect_controls a=0.55 b=0.22 c=0.92 cc0=-1 enabled=1
    console set c 0.9
    expect_controls a=0.55 b=0.22 c=0.9
}
take console-knob console_knob "Sustain set at jalv's console is not in effect" \
    "$tool" expect-audio "$work/in.raw" "$work/console-knob.raw" 48000 a=0.55 b=0.22 c=0.9 --
echo "jalv's console: the true values at insert, after a preset and after a set"

# The plug-in's own editor, as jalv's GTK front end embeds it, under the virtual display.
jalv.gtk3 -n ombrelo-lv2-ui "$uri" >"$work/jalv-ui.log" 2>&1 &
ui_pid=$!
track "$ui_pid" jalv.gtk3

header_pixels() {
    xwd -root -silent | convert xwd:- -alpha off -fill black +opaque "#b62d26" -fill white -opaque "#b62d26" -format "%[fx:round(mean*w*h)]" info:
}
editor_shows() {
    running "$ui_pid" || fail "jalv.gtk3 exited before the editor showed: $(cat "$work/jalv-ui.log")"
    header=$(header_pixels)
    [ "$header" -gt 30000 ]
}
wait_until 60 "the plug-in's editor to show in jalv.gtk3" editor_shows
echo "editor in jalv.gtk3: $header header pixels"
running "$ui_pid" || fail "jalv.gtk3 died with the editor open"
stop_process "$ui_pid" jalv.gtk3

echo "jalv: all checks passed"

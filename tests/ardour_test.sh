#!/usr/bin/env bash
# The pedal in Ardour, the DAW most Linux guitarists record in: a headless session scripted in
# Lua (ardour7-lua) on Ardour's dummy backend at 48 kHz in blocks of 512. The pedal goes on a
# stereo track holding a take of the test's signal, gets a factory preset and a Sustain turn,
# and the session's export must equal processBlock on the same samples to the bit, with the
# pedal's latency compensated by Ardour; again after a save and a reload, with the footswitch
# off, bypassed by Ardour and deactivated (the dry signal, aligned). Each step also checks
# what Ardour shows for the eight parameters, and the first what its generic editor shows.
#
#   ardour_test.sh LV2|VST3 BUNDLE SETTINGS_TOOL WORK
set -euo pipefail

format=$1 bundle=$(cd "$2" && pwd) tool=$3 work=$4
scripts=$(cd "$(dirname "$0")/ardour" && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"

own_ardour_home
mkdir -p "$XDG_CONFIG_HOME/ardour7/export"
cp "$scripts/float-wav.preset" "$XDG_CONFIG_HOME/ardour7/export/"

# The VST3 (JUCE's wrapper) opens a display even without an editor, and opens :0 when DISPLAY
# is unset: it gets ours.
start_xvfb 640x480x24

case $format in
LV2)
    export LV2_PATH="$bundle"
    plugin=https://quorvane.audio/plugins/ombrelo
    mono_plugin=$plugin/mono
    ;;
VST3)
    # Ardour finds a VST3 in ~/.vst3 only through its scanner's cache, which is named after the
    # bundle's absolute path. It trusts the cache only when the cache's time, in whole seconds,
    # is later than the module's (vst3_valid_cache_file), so the copy is dated a minute back: a
    # scan in the second the copy was made would otherwise be ignored.
    mkdir -p "$HOME/.vst3"
    cp -r "$bundle" "$HOME/.vst3/"
    installed="$HOME/.vst3/$(basename "$bundle")"
    touch -d "@$(($(date +%s) - 60))" "$installed"/Contents/*/*.so
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout -k 5 120 /usr/lib/ardour7/ardour-vst3-scanner -f "$installed" >"$work/scan.log" 2>&1 &
    scanner_pid=$!
    track "$scanner_pid" ardour-vst3-scanner
    wait "$scanner_pid" || fail "ardour-vst3-scanner could not scan the bundle: $(cat "$work/scan.log")"
    untrack "$scanner_pid"
    plugin=Ombrelo
    # The same plug-in on the mono track: it runs stereo there, the track on its first channel
    # (see "Notes on hosts" in DEVELOPERS.md).
    mono_plugin=Ombrelo
    ;;
*) fail "no format $format" ;;
esac

# What is wrong but lets the test go on, reported together at the end.
problems=()

# One Ardour at a time, in the background so that a test stopped midway stops it too. Its
# own lines go to a log; what the scripts print for us is shown. A script that fails says
# FAIL and ends the test; one that finds Ardour showing a wrong value says WRONG and goes on.
#
# Ardour 7.3 corrupts its own heap now and then in a headless export (about one export in
# six on a 15-core machine, with or without the pedal in the session; never under gdb or
# valgrind), and the process dies of it when the session closes or earlier. A step that
# printed "step complete" had done and checked all its work, so its crash is only reported;
# one that died before is taken again from where it started, at most three times in all.
ardour() { # step name, setup function run before each attempt, script, arguments
    local step=$1 setup=$2 script=$3 pid status
    shift 3
    for _ in 1 2 3; do
        "$setup"
        status=0
        timeout -k 10 300 ardour7-lua "$scripts/$script" "$scripts/common.lua" "$@" >"$work/$step.log" 2>&1 &
        pid=$!
        track "$pid" "ardour7-lua $script"
        wait "$pid" || status=$?
        untrack "$pid"
        grep -E "^(Ardour shows|Ardour's editor shows|latency|take frames)" "$work/$step.log" | sed "s/^/$step: /" || true
        if grep -q 'FAIL: ' "$work/$step.log"; then
            fail "$(grep -o 'FAIL: .*' "$work/$step.log" | sed 's/^FAIL: //')"
        fi
        if grep -q '^step complete$' "$work/$step.log"; then
            [ "$status" -eq 0 ] || echo "$step: Ardour died (status $status) closing the session, after the step had completed"
            while read -r line; do problems+=("$step: $line"); done < <(sed -n 's/^WRONG: //p' "$work/$step.log")
            return 0
        fi
        [ "$status" -gt 128 ] || fail "Ardour's $step step ended with status $status: $(tail -n 20 "$work/$step.log")"
        echo "$step: Ardour died (status $status) before the step completed; taking it again"
    done
    fail "Ardour died in the $step step three times: $(tail -n 20 "$work/$step.log")"
}

# A float WAV from Ardour into the settings tool's raw stereo float32, to the bit. (sox carries
# samples as 32-bit integers, which drops the last bits of small floats: fine for the take, which
# it writes the same way as the session's signal, not for what Ardour made.) sndfile-convert
# refuses a file with no sample other than zero, so a silent export ends the test here.
float_raw() {
    sndfile-convert -float32 "$1" "$2" >/dev/null \
        || fail "sndfile-convert cannot read Ardour's export $(basename "$1") (it refuses a file of pure silence)"
}

# The signal: 1.5 s of two plucked notes, left and right, and a take to hold it with 0.5 s
# to spare for the pedal's ring-out.
"$tool" make-signal "$work/signal.raw" 48000 1.5
signal_frames=72000 lead_in=24000
session="$work/session"
fresh_session() { rm -rf "$session"; }
ardour record fresh_session record.lua "$session" pedal $((signal_frames + 24000))
take_frames=$(sed -n 's/^take frames: //p' "$work/record.log")
[ "$take_frames" -ge $((signal_frames + 24000)) ] || fail "the take holds $take_frames frames"
channel=1
while read -r file; do
    # Ardour records 32-bit float WAV; the take's files become the signal, channel by channel.
    sox -t raw -r 48000 -e floating-point -b 32 -c 2 "$work/signal.raw" -e floating-point -b 32 "$file" \
        remix $channel pad 0 $((take_frames - signal_frames))s
    channel=$((channel + 1))
done < <(sed -n 's/^take file: //p' "$work/record.log")
[ $channel -eq 3 ] || fail "the take has $((channel - 1)) files"
# The mono take is the signal's left channel.
sox -t raw -r 48000 -e floating-point -b 32 -c 2 "$work/signal.raw" -e floating-point -b 32 "$(sed -n 's/^mono take file: //p' "$work/record.log")" \
    remix 1 pad 0 $((take_frames - signal_frames))s
# The session as the export plays it: the lead-in, then the take.
frames=$((lead_in + take_frames))
sox -t raw -r 48000 -e floating-point -b 32 -c 2 "$work/signal.raw" -t raw "$work/session.raw" \
    pad ${lead_in}s $((take_frames - signal_frames))s
sox -t raw -r 48000 -e floating-point -b 32 -c 2 "$work/signal.raw" -t raw "$work/session-mono.raw" \
    remix 1 pad ${lead_in}s $((take_frames - signal_frames))s

# What Ardour shows at each step, in its own units. VST3 controls are the host's 0..1 (a
# binding of -1 is 0). LV2 controls are the plug-in's control ports, in the pedal's own
# numbers (a binding of -1 is "Off").
program="Woolly Wall" sustain=0.8
case $format in
VST3)
    defaults="a=0.5 cc0=0 b=0.5 cc1=0 c=0.5 cc2=0 enabled=1 ccBypass=0"
    after_program="a=0.55 cc0=0 b=0.22 cc1=0 c=0.92 cc2=0 enabled=1 ccBypass=0"
    after_sustain="a=0.55 cc0=0 b=0.22 cc1=0 c=$sustain cc2=0 enabled=1 ccBypass=0"
    after_reload=$after_sustain
    # Ardour's generic editor is not told of the preset's values (see "Notes on hosts" in the
    # README): it goes on showing the defaults, and then the Sustain turned in it.
    editor_after_program=$defaults
    editor_after_sustain="a=0.5 cc0=0 b=0.5 cc1=0 c=$sustain cc2=0 enabled=1 ccBypass=0"
    ;;
LV2)
    defaults="a=0.5 cc0=-1 b=0.5 cc1=-1 c=0.5 cc2=-1 enabled=1 ccBypass=-1"
    after_program="a=0.55 cc0=-1 b=0.22 cc1=-1 c=0.92 cc2=-1 enabled=1 ccBypass=-1"
    after_sustain="a=0.55 cc0=-1 b=0.22 cc1=-1 c=$sustain cc2=-1 enabled=1 ccBypass=-1"
    after_reload=$after_sustain
    editor_after_program=$after_program
    editor_after_sustain=$after_sustain
    ;;
esac

exports="$work/exports"
cp -a "$session" "$work/recorded-session"
recorded_session() { rm -rf "$session" "$exports"; cp -a "$work/recorded-session" "$session"; }
# shellcheck disable=SC2086 # the expectations are words
ardour insert recorded_session insert.lua "$session" pedal "$format" "$plugin" "$program" "$sustain" "$exports" "$frames" "$mono_plugin" \
    @insert $defaults @program $after_program @sustain $after_sustain \
    @editor-program $editor_after_program @editor-sustain $editor_after_sustain
[ "$format" = LV2 ] || echo "KNOWN (JUCE's VST3 wrapper, Ardour 7.3): Ardour's generic editor keeps the values it showed before the preset"
expected_sound=(program=2 "c=$sustain")
float_raw "$exports/first.wav" "$work/first.raw"
"$tool" expect-audio "$work/session.raw" "$work/first.raw" 48000 --compensated 512 "${expected_sound[@]}" \
    || problems+=("Ardour's export differs from processBlock")
# The mono track alone: the pedal run mono, on both sides of the mix unchanged.
if [ -n "$mono_plugin" ]; then
    float_raw "$exports/first-mono.wav" "$work/first-mono.raw"
    "$tool" expect-audio "$work/session-mono.raw" "$work/first-mono.raw" 48000 --compensated 512 --mono "${expected_sound[@]}" \
        || problems+=("Ardour's export of the mono track differs from processBlock run mono")
fi

# Saved, reloaded, exported again: the same sound, and the same file to the byte.
for way in as-saved footswitch bypass deactivate; do
    no_export() { rm -f "$exports/$way.wav"; }
    # shellcheck disable=SC2086
    ardour "$way" no_export export.lua "$session" pedal "$exports" "$frames" "$way" "$way" @reload $after_reload
    float_raw "$exports/$way.wav" "$work/$way.raw"
done
# Checks the mono track's export after the reload, where it has the pedal.
expect_mono() {
    [ -n "$mono_plugin" ] || return 0
    "$tool" expect-audio "$work/session-mono.raw" "$work/as-saved-mono.raw" 48000 --compensated 512 --mono "$@"
}
[ -z "$mono_plugin" ] || float_raw "$exports/as-saved-mono.wav" "$work/as-saved-mono.raw"
# Ardour 7.3 loses a VST3 knob turned after a factory preset when it reopens the session:
# VST3Plugin::set_state (libs/ardour/vst3_plugin.cc) selects the last preset again through the
# program parameter before it restores the saved values, and the preset's values, which the
# plug-in reports back as edits, reach it in the next cycle, after the saved ones. That one
# outcome is reported as Ardour's; the sound must then be the preset's to the bit, and
# anything else still fails.
preset_sustain=0.92
known_reload_fault() {
    [ "$format" = VST3 ] || return 1
    local line
    for line in "${problems[@]}"; do
        [ "$line" = "${line% after the session was reloaded, Ardour shows c=$preset_sustain, expected $sustain}" ] && return 1
    done
    "$tool" expect-audio "$work/session.raw" "$work/as-saved.raw" 48000 --compensated 512 program=2 c=$preset_sustain \
        && expect_mono program=2 c=$preset_sustain
}
if "$tool" expect-audio "$work/session.raw" "$work/as-saved.raw" 48000 --compensated 512 "${expected_sound[@]}" \
    && expect_mono "${expected_sound[@]}"; then
    cmp -s "$work/first.raw" "$work/as-saved.raw" || problems+=("the export after a reload differs from the first")
    [ -z "$mono_plugin" ] || cmp -s "$work/first-mono.raw" "$work/as-saved-mono.raw" \
        || problems+=("the mono track's export after a reload differs from the first")
elif [ ${#problems[@]} -gt 0 ] && known_reload_fault; then
    echo "KNOWN (Ardour 7.3): after the reload Ardour put back the preset's Sustain $preset_sustain over the saved $sustain; the exports, stereo and mono, are the preset's sound, to the bit"
    problems=()
else
    problems+=("after a reload, Ardour's export (stereo or mono track) differs from processBlock")
fi
for way in footswitch bypass deactivate; do
    "$tool" expect-dry "$work/session.raw" "$work/$way.raw" 0 --compensated \
        || problems+=("played \"$way\", Ardour's export is not the dry signal in time")
done

if [ ${#problems[@]} -gt 0 ]; then
    printf 'FAIL: %s\n' "${problems[@]}"
    exit 1
fi
echo "Ardour ($format): all checks passed"

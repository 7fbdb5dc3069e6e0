#!/usr/bin/env bash
# The LV2 bundle as lilv reads it: the stereo plug-in and the mono one beside it, each with its
# audio ports, MIDI input, latency port, the host's bypass, a control port per parameter (by
# the parameter's ID, with its name, range and default), and the four factory presets.
set -euo pipefail
LV2_PATH=$(cd "$1" && pwd)
export LV2_PATH
uri=$2
fail() { echo "FAIL: $*"; echo "$info"; exit 1; }

# The block lv2info prints for the port with this symbol.
port() { awk -v symbol="$1" '/^\tPort [0-9]+:/ { if (found) exit; block = "" } { block = block $0 "\n" } $1 == "Symbol:" && $2 == symbol { found = 1 } END { if (found) printf "%s", block }' <<<"$info"; }

check_plugin() { # uri, name, audio port symbols...
    local plugin=$1 name=$2
    shift 2
    info=$(lv2info "$plugin")
    grep -q "Name: *$name\$" <<<"$info" || fail "no plug-in named $name at $plugin"
    grep -q "Has latency: *yes" <<<"$info" || fail "no latency port"
    for symbol in "$@"; do
        port "$symbol" | grep -q "AudioPort" || fail "no audio port $symbol"
    done
    port in | grep -q "atom#AtomPort" || fail "no event input"
    grep -q "atom:supports midi:MidiEvent" "$LV2_PATH/Ombrelo.lv2/ombrelo.ttl" || fail "the event input does not take MIDI"
    port lv2_enabled | grep -q "lv2core#toggled" || fail "no toggle for the host's bypass"
    grep -q "^\\s*Required Features:" <<<"$info" && fail "a feature is required"

    # Each parameter's own port, as the processor defines it: ID, name, range, default.
    local row id label low high default
    while read -r id low high default label; do
        row=$(port "$id")
        [ -n "$row" ] || fail "no control port $id"
        grep -q "ControlPort" <<<"$row" || fail "$id is not a control port"
        grep -q "InputPort" <<<"$row" || fail "$id is not an input"
        grep -q "Name: *$label\$" <<<"$row" || fail "$id is not named $label"
        grep -q "Minimum: *$low\$" <<<"$row" || fail "$id does not start at $low"
        grep -q "Maximum: *$high\$" <<<"$row" || fail "$id does not end at $high"
        grep -q "Default: *$default\$" <<<"$row" || fail "$id does not default to $default"
    done <<'TABLE'
a        0.000000  1.000000   0.500000  Volume
cc0      -1.000000 127.000000 -1.000000 Volume MIDI CC
b        0.000000  1.000000   0.500000  Tone
cc1      -1.000000 127.000000 -1.000000 Tone MIDI CC
c        0.000000  1.000000   0.500000  Sustain
cc2      -1.000000 127.000000 -1.000000 Sustain MIDI CC
enabled  0.000000  1.000000   1.000000  Pedal engaged
ccBypass -1.000000 127.000000 -1.000000 Bypass MIDI CC
TABLE
    # A binding steps through whole numbers and names its lowest value "Off"; the footswitch
    # is a toggle.
    for id in cc0 cc1 cc2 ccBypass; do
        port "$id" | grep -q "lv2core#integer" || fail "$id is not whole numbers"
        port "$id" | grep -q -- '-1.000000 = "Off"' || fail "$id has no \"Off\" at -1"
    done
    port enabled | grep -q "lv2core#toggled" || fail "the footswitch is not a toggle"

    for preset in "Ombrelo" "Creamy Sustain" "Woolly Wall" "Cutting Cloud"; do
        grep -q -P "^\\s*$preset\\s*\$" <<<"$info" || fail "no preset $preset"
    done

    # What a host's plug-in browser shows: who makes it, how to reach them, what it is.
    grep -q "Author: *Quorvane Audio\$" <<<"$info" || fail "no author"
    grep -q "Author Email: *mailto:[^@ ]*@quorvane.audio\$" <<<"$info" || fail "the contact is not a mail address"
    grep -q "Author Homepage: *https://quorvane.audio\$" <<<"$info" || fail "no homepage"
    grep -q 'doap:description "Harmonic fuzz, distortion and sustain pedal for guitar"' "$LV2_PATH/Ombrelo.lv2/ombrelo.ttl" ||
        fail "no description"
}

check_plugin "$uri" "Ombrelo" audio_in_1 audio_in_2 audio_out_1 audio_out_2
check_plugin "$uri/mono" "Ombrelo Mono" audio_in_1 audio_out_1
if port audio_in_2 | grep -q .; then fail "the mono plug-in has a second input"; fi
echo "lv2info: all checks passed"

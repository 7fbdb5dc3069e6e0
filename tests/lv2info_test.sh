#!/usr/bin/env bash
# The LV2 bundle as lilv reads it: the plug-in, its audio and MIDI ports, its latency port,
# its eight parameters and its four presets.
set -euo pipefail
LV2_PATH=$(cd "$1" && pwd)
export LV2_PATH
uri=$2
info=$(lv2info "$uri")
fail() { echo "FAIL: $*"; echo "$info"; exit 1; }

grep -q "Name: *Ombrelo" <<<"$info" || fail "no plug-in named Ombrelo"
grep -q "Has latency: *yes" <<<"$info" || fail "no latency port"
for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2 latency; do
    grep -q "Symbol: *$port\$" <<<"$info" || fail "no port $port"
done
grep -A2 "Symbol: *in\$" <<<"$info" | grep -q "Name: *In" || fail "no event input port"
for preset in "Ombrelo" "Creamy Sustain" "Woolly Wall" "Cutting Cloud"; do
    grep -q -P "^\\s*$preset\\s*\$" <<<"$info" || fail "no preset $preset"
done

# The parameters are described in the bundle's dsp.ttl, one lv2:Parameter each.
dsp="$LV2_PATH/Ombrelo.lv2/dsp.ttl"
for id in a cc0 b cc1 c cc2 enabled ccBypass; do
    grep -q "^plug:$id\$" "$dsp" || fail "no parameter $id"
done
[ "$(grep -c 'a lv2:Parameter' "$dsp")" -eq 8 ] || fail "not exactly eight parameters"
grep -q "midi:MidiEvent" "$dsp" || fail "the event input does not take MIDI"
grep -A3 '^plug:a$' "$dsp" | grep -q 'rdfs:label "Volume"' || fail "Volume is not labelled"

# What a host's plug-in browser shows: who makes it, how to reach them, what it is.
grep -q "Author: *Quorvane Audio\$" <<<"$info" || fail "no author"
grep -q "Author Email: *mailto:[^@ ]*@quorvane.audio\$" <<<"$info" || fail "the contact is not a mail address"
grep -q "Author Homepage: *https://quorvane.audio\$" <<<"$info" || fail "no homepage"
grep -q 'doap:description "Harmonic fuzz, distortion and sustain pedal for guitar"' "$dsp" || fail "no description"
# A binding is a plain range of whole numbers from -1 to 127, with no list of steps.
grep -A7 '^plug:cc0$' "$dsp" | grep -q 'lv2:minimum -1' || fail "the Volume binding does not start at -1"
if grep -A7 '^plug:cc0$' "$dsp" | grep -q 'scalePoint'; then fail "the Volume binding lists steps"; fi
echo "lv2info: all checks passed"

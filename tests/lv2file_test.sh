#!/usr/bin/env bash
# The LV2 plug-ins in lv2file, a command-line host that knows control ports only: a factory
# preset and knobs set by port symbol render to the same samples as ombrelo-render with the
# same settings, stereo and mono, in lv2file's blocks and in blocks longer than any the
# plug-in prepared for.
set -euo pipefail

bundle_dir=$(cd "$1" && pwd) render=$2 work=$3 uri=$4
rm -rf "$work"
mkdir -p "$work"
export LV2_PATH="$bundle_dir"
fail() { echo "FAIL: $*"; exit 1; }

sox -n -r 48000 -c 2 -b 32 -e float "$work/stereo.wav" synth 1.5 pluck 220 pluck 330 gain -6
sox "$work/stereo.wav" -c 1 "$work/mono.wav" remix 1

same_samples() { # two WAV files: equal to the bit, sample for sample
    sox -V1 "$1" -t f32 "$1.f32"
    sox -V1 "$2" -t f32 "$2.f32"
    cmp -s "$1.f32" "$2.f32"
}

# name, input, plug-in, lv2file options, --, ombrelo-render options
check() {
    local name=$1 input=$2 plugin=$3 host=() tool=()
    shift 3
    while [ "$1" != -- ]; do
        host+=("$1")
        shift
    done
    shift
    tool=("$@")
    lv2file -i "$work/$input.wav" -o "$work/$name-lv2file.wav" "${host[@]}" "$plugin" >"$work/$name.log" 2>&1 ||
        fail "lv2file could not render $name: $(cat "$work/$name.log")"
    "$render" "$work/$input.wav" "$work/$name-render.wav" --bits 32f --quiet "${tool[@]}"
    same_samples "$work/$name-lv2file.wav" "$work/$name-render.wav" ||
        fail "$name: lv2file's output differs from ombrelo-render's"
    echo "$name: the same samples as ombrelo-render"
}

check defaults stereo "$uri" --
check preset stereo "$uri" -P "Woolly Wall" -- --program "Woolly Wall"
check knob stereo "$uri" -p c:0.9 -- --sustain 0.9
check preset-and-knob stereo "$uri" -P "Woolly Wall" -p c:0.9 -p enabled:1 -- --program "Woolly Wall" --sustain 0.9
check footswitch-off stereo "$uri" -p enabled:0 -- --bypass
check long-blocks stereo "$uri" -b 10000 -P "Cutting Cloud" -p a:0.3 -- --program "Cutting Cloud" --volume 0.3
check mono mono "$uri/mono" -P "Creamy Sustain" -p b:0.1 -- --program "Creamy Sustain" --tone 0.1

# The presets lv2file lists are the four factory programs.
presets=$(lv2file -L "$uri")
for preset in "Ombrelo" "Creamy Sustain" "Woolly Wall" "Cutting Cloud"; do
    grep -qx "Preset: $preset" <<<"$presets" || fail "lv2file lists no preset \"$preset\": $presets"
done
echo "lv2file: all checks passed"

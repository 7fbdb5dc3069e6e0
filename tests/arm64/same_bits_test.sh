#!/usr/bin/env bash
# One sound on every platform: the aarch64 build, run under the emulator, gives the x86 build's
# bits, and describes itself to hosts in the same words. The arm64 LV2 in the arm64 lv2file and
# the arm64 ombrelo-render render the same table of cases as the x86 LV2 in the x86 lv2file and
# the x86 ombrelo-render, and every output equals its x86 twin sample for sample, to the bit:
# factory programs, knobs, mono, 44.1 kHz, 8 and 16 times oversampling (the renderer's own),
# short and long blocks, the footswitch off, and long decaying notes whose tails sink to where
# the filters' memories snap to zero.
#
#   same_bits_test.sh X86_LV2_DIR X86_RENDER ARM64_LV2_DIR ARM64_RENDER HOST_TOOLS WORK URI EMULATOR
set -euo pipefail

x86_lv2=$(cd "$1" && pwd) x86_render=$2 arm_lv2=$(cd "$3" && pwd) arm_render=$4 tools=$5 work=$6 uri=$7
read -ra emulator <<<"$8"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }

[ -x "$x86_render" ] || fail "no x86 renderer at $x86_render: build the x86 build first (make test, or make arm64 builds what it needs)"
[ -f "$x86_lv2/Ombrelo.lv2/manifest.ttl" ] || fail "no x86 LV2 bundle in $x86_lv2"
command -v lv2file >/dev/null || fail "lv2file is missing (bash scripts/setup.sh test installs it)"

# The description, written by the arm64 generator under the emulator, is the x86 one.
for description in manifest.ttl ombrelo.ttl; do
    cmp -s "$x86_lv2/Ombrelo.lv2/$description" "$arm_lv2/Ombrelo.lv2/$description" ||
        fail "the arm64 bundle's $description differs from the x86 one's"
done
echo "the arm64 bundle's description is the x86 one's"

arm_libs="$tools/root/usr/lib/aarch64-linux-gnu"
arm_lv2file() { "${emulator[@]}" -E LD_LIBRARY_PATH="$arm_libs" -E LV2_PATH="$arm_lv2" "$tools/root/usr/bin/lv2file" "$@"; }
x86_lv2file() { LV2_PATH="$x86_lv2" lv2file "$@"; }
arm_render() { "${emulator[@]}" "$arm_render" "$@"; }
x86_render() { "$x86_render" "$@"; }

# Short plucked strings, and 20 s of low notes left to ring out: their tails fall to about
# -80 dBFS and below, where the oversampler's and JUCE's filters snap their memories to zero.
sox -n -r 48000 -c 2 -b 32 -e float "$work/stereo.wav" synth 1.5 pluck 220 pluck 330 gain -6
sox "$work/stereo.wav" -c 1 "$work/mono.wav" remix 1
sox -n -r 44100 -c 2 -b 32 -e float "$work/stereo44.wav" synth 1.5 pluck 196 pluck 294 gain -6
sox -n -r 48000 -c 2 -b 32 -e float "$work/tail.wav" synth 20 pluck A2 pluck E3 gain -3

same_samples() { # two WAV files: equal to the bit, sample for sample
    sox -V1 "$1" -t f32 "$1.f32"
    sox -V1 "$2" -t f32 "$2.f32"
    cmp -s "$1.f32" "$2.f32" && return 0
    echo "$(cmp -l "$1.f32" "$2.f32" | awk '{ print int(($1 - 1) / 4) }' | uniq | wc -l) of $(($(stat -c %s "$1.f32") / 4)) samples differ"
    return 1
}

# name, input, the plug-in's URI (empty: the renderer only), lv2file's options, --, the renderer's.
compare() {
    local name=$1 input=$2 plugin=$3 options=() tool=() how
    shift 3
    while [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    shift
    tool=("$@")
    if [ -n "$plugin" ]; then
        for build in x86 arm; do
            "${build}_lv2file" -i "$work/$input.wav" -o "$work/$name-lv2file-$build.wav" "${options[@]}" "$plugin" >"$work/$name-lv2file-$build.log" 2>&1 ||
                fail "the $build lv2file could not render $name: $(cat "$work/$name-lv2file-$build.log")"
        done
        how=$(same_samples "$work/$name-lv2file-x86.wav" "$work/$name-lv2file-arm.wav") ||
            fail "$name: the arm64 LV2's output differs from the x86 LV2's: $how"
        echo "$name: the arm64 LV2 gives the x86 LV2's bits"
    fi
    for build in x86 arm; do
        "${build}_render" "$work/$input.wav" "$work/$name-render-$build.wav" --bits 32f --quiet "${tool[@]}" ||
            fail "the $build renderer could not render $name"
    done
    how=$(same_samples "$work/$name-render-x86.wav" "$work/$name-render-arm.wav") ||
        fail "$name: the arm64 renderer's output differs from the x86 renderer's: $how"
    echo "$name: the arm64 renderer gives the x86 renderer's bits"
}

compare defaults stereo "$uri" --
compare creamy-sustain stereo "$uri" -P "Creamy Sustain" -- --program "Creamy Sustain"
compare woolly-wall stereo "$uri" -P "Woolly Wall" -- --program "Woolly Wall"
compare cutting-cloud stereo "$uri" -P "Cutting Cloud" -- --program "Cutting Cloud"
compare knobs stereo "$uri" -p a:0.3 -p b:0.1 -p c:0.9 -- --volume 0.3 --tone 0.1 --sustain 0.9
compare mono mono "$uri/mono" -P "Woolly Wall" -- --program "Woolly Wall"
compare 44k1 stereo44 "$uri" -P "Creamy Sustain" -- --program "Creamy Sustain"
compare blocks-of-64 stereo "$uri" -b 64 -P "Cutting Cloud" -- --program "Cutting Cloud" --block 64
compare blocks-of-10000 stereo "$uri" -b 10000 -P "Woolly Wall" -- --program "Woolly Wall" --block 10000
compare footswitch-off stereo "$uri" -p enabled:0 -- --bypass
compare 8x stereo "" -- --program "Woolly Wall" --oversampling 8
compare 16x stereo "" -- --program "Cutting Cloud" --oversampling 16
compare long-tail tail "$uri" -P "Creamy Sustain" -- --program "Creamy Sustain"
compare long-tail-16x tail "" -- --program "Creamy Sustain" --oversampling 16
echo "the arm64 build gives the x86 build's bits: all checks passed"

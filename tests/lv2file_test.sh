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

host=lv2file
# shellcheck source=host_render.sh
source "$(dirname "$0")/host_render.sh"
make_plucked_inputs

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

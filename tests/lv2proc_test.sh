#!/usr/bin/env bash
# The LV2 plug-ins in lv2proc 0.5.1 (Debian's), a command-line host that knows audio and
# control ports only. It refuses any plug-in with a port of another kind, lv2:connectionOptional
# or not: Calf's plug-ins, whose event ports are optional, get the same refusal as ours. So the
# test checks that the MIDI input is the only port it refuses, and then runs the plug-in's own
# binary in lv2proc from a copy of the bundle whose MIDI input is described as an optional
# control port, which lv2proc leaves unconnected (as a host may leave an optional MIDI input):
# knobs set by port symbol render to the same samples as ombrelo-render with the same settings,
# stereo and mono, in lv2proc's blocks and in blocks longer than any the plug-in prepared for.
# Should lv2proc learn to leave the MIDI input alone, the real bundle is rendered instead.
set -euo pipefail

bundle_dir=$(cd "$1" && pwd) render=$2 work=$3 uri=$4
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }

host=lv2proc host_must_be_quiet=1
# shellcheck source=host_render.sh
source "$(dirname "$0")/host_render.sh"
make_plucked_inputs

# What lv2proc makes of the bundle as it ships.
export LV2_PATH="$bundle_dir"
status=0
lv2proc -i "$work/stereo.wav" -o "$work/shipped.wav" "$uri" >"$work/shipped.log" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
    echo "lv2proc runs the bundle as it ships"
else
    refusal="lv2proc: error: port 'in' has a port type this program does not understand"
    [ "$(cat "$work/shipped.log")" = "$refusal" ] ||
        fail "lv2proc refuses the plug-in for another reason than its MIDI input: $(cat "$work/shipped.log")"
    echo "lv2proc refuses only the MIDI input; running the binary with that port left unconnected"
    mkdir -p "$work/lv2"
    cp -r "$bundle_dir/Ombrelo.lv2" "$work/lv2/"
    sed -i 's/a lv2:InputPort , atom:AtomPort ;/a lv2:InputPort , lv2:ControlPort ;/' "$work/lv2/Ombrelo.lv2/ombrelo.ttl"
    grep -q 'AtomPort' "$work/lv2/Ombrelo.lv2/ombrelo.ttl" && fail "the copy still has an atom port"
    export LV2_PATH="$work/lv2"
fi

# lv2proc's latency compensation looks for the latency port by a type no plug-in declares
# (lv2:reportsLatency is a port property), so it never finds ours and leaves the output as the
# plug-in made it, as ombrelo-render does without --compensate-latency.
check defaults stereo "$uri" --
check knobs stereo "$uri" -c a:0.3 -c b:0.8 -c c:0.9 -- --volume 0.3 --tone 0.8 --sustain 0.9
check footswitch-off stereo "$uri" -c enabled:0 -- --bypass
check host-bypass stereo "$uri" -c lv2_enabled:0 -- --bypass
check long-blocks stereo "$uri" -n 10000 -c c:0.2 -- --sustain 0.2
check mono mono "$uri/mono" -c b:0.1 -- --tone 0.1
echo "lv2proc: all checks passed"

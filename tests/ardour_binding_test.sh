#!/usr/bin/env bash
# MIDI bindings of the LV2 in Ardour 7.3 through a save and a reload, headless (ardour7-lua on
# the dummy backend). Volume is first bound to CC 7 in Ardour, the way the pedal's editor tells
# Ardour of a learn that ends with the editor open, so Ardour's control holds it. Then, with the
# editor closed, Volume learns CC 5 and Tone CC 9 from MIDI, which Ardour never hears of: its
# controls stay at 7 and -1 ("Off") and only the pedal's saved state holds the new bindings (the
# test writes that state into the saved session, as the pedal would have saved it). After the
# reload Ardour shows 7 and -1, CC 5 and CC 9 must move their knobs, and the state saved again
# must hold both learned bindings.
#
#   ardour_binding_test.sh BUNDLE SETTINGS_TOOL WORK
set -euo pipefail

bundle=$(cd "$1" && pwd) tool=$2 work=$3
scripts=$(cd "$(dirname "$0")/ardour" && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"

own_ardour_home
export LV2_PATH="$bundle"
plugin=https://quorvane.audio/plugins/ombrelo
start_xvfb 640x480x24

# One Ardour step; one that died before it printed "step complete" (Ardour 7.3 crashes now and
# then closing a headless session) is taken again from a copy of the session as it was.
session="$work/session"
ardour() { # step, then the script's arguments after the step
    local step=$1 pid status
    shift
    rm -rf "$work/before-$step"
    [ ! -d "$session" ] || cp -a "$session" "$work/before-$step"
    for _ in 1 2 3; do
        status=0
        timeout -k 10 300 ardour7-lua "$scripts/binding.lua" "$scripts/common.lua" "$session" pedal "$step" "$plugin" "$@" >"$work/$step.log" 2>&1 &
        pid=$!
        track "$pid" "ardour7-lua binding.lua $step"
        wait "$pid" || status=$?
        untrack "$pid"
        grep "^Ardour shows" "$work/$step.log" | sed "s/^/$step: /" || true
        grep -q 'FAIL: ' "$work/$step.log" && fail "$(grep -o 'FAIL: .*' "$work/$step.log" | sed 's/^FAIL: //')"
        if grep -q '^step complete$' "$work/$step.log"; then
            if grep -q '^WRONG: ' "$work/$step.log"; then
                fail "$(sed -n 's/^WRONG: //p' "$work/$step.log" | paste -sd ';')"
            fi
            return 0
        fi
        [ "$status" -gt 128 ] || fail "Ardour's $step step ended with status $status: $(tail -n 20 "$work/$step.log")"
        echo "$step: Ardour died (status $status) before the step completed; taking it again"
        rm -rf "$session"
        [ ! -d "$work/before-$step" ] || cp -a "$work/before-$step" "$session"
    done
    fail "Ardour died in the $step step three times: $(tail -n 20 "$work/$step.log")"
}

# The pedal's state as Ardour saved it last: the one state folder of the plug-in in the
# session, its text shown by the settings tool.
saved_state_file() {
    local files
    mapfile -t files < <(find "$session/plugins" -name state.ttl -newer "$work/$1.stamp")
    [ ${#files[@]} -eq 1 ] || fail "the $1 step saved ${#files[@]} pedal states: ${files[*]}"
    echo "${files[0]}"
}
pedal_holds() { # state.ttl: what the pedal's state in it holds, as "id=value" words
    local text
    text=$(grep -o 'ombrelo:StateString> "[^"]*"' "$1" | sed 's/^[^"]*"//; s/"$//')
    [ -n "$text" ] || fail "no pedal state in $1"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="filterState" val="%s"/>\n</PROPERTIES>\n' "$text" >"$work/holds.settings"
    "$tool" show "$work/holds.settings"
}
expect_held() { # state.ttl, when, then id=value words the pedal's state must hold
    local file=$1 when=$2 held word
    shift 2
    held=$(pedal_holds "$file")
    echo "the pedal's saved state $when: $held"
    for word in "$@"; do
        grep -qw -- "$word" <<<"$held" || fail "$when, the pedal's saved state does not hold $word: $held"
    done
}

# shellcheck disable=SC2086 # the expectations are words
touch "$work/bind.stamp"
ardour bind @bound cc0=7 cc1=-1 a=0.5 b=0.5
saved=$(saved_state_file bind)
expect_held "$saved" "with Volume bound in Ardour" cc0=7 cc1=-1

# The learns with the editor closed: Volume on CC 5 and Tone on CC 9 inside the pedal, Ardour's
# controls still at 7 and -1. What the pedal saves then is its whole state, the bindings in it.
"$tool" make-lv2-state "$work/learned" "$plugin" cc0=5 cc1=9
learned=$(grep -o 'ombrelo:StateString> "[^"]*"' "$work/learned/state.ttl" | sed 's/^[^"]*"//; s/"$//')
[ -n "$learned" ] || fail "no state text made for the learned binding"
sed -i "s|\(ombrelo:StateString> \"\)[^\"]*\"|\1$learned\"|" "$saved"
expect_held "$saved" "after the learns" cc0=5 cc1=9

touch "$work/reload.stamp"
ardour reload @reload cc0=7 cc1=-1 a=0.5 b=0.5
expect_held "$(saved_state_file reload)" "after the reload and CC 5 and CC 9 at 0" cc0=5 cc1=9 a=0 b=0
echo "Ardour: the learned bindings came back after the reload (Ardour shows its own cc0=7 and cc1=-1, Off) and both controllers moved their knobs"

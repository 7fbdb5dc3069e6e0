#!/usr/bin/env bash
# What the pedal costs with its editor open and nothing moving: the standalone application, or
# the LV2 plug-in in jalv with its editor, runs under a virtual display with a JACK server on
# its dummy backend and a fresh home folder, its face on screen, and we read the CPU time the
# process (and each of its threads) uses over a stretch of seconds.
#   bench/editor_at_rest.sh build/Ombrelo_artefacts/Release/Standalone/Ombrelo [seconds] [work]
#   bench/editor_at_rest.sh build/Ombrelo_artefacts/Release/LV2/Ombrelo.lv2 [seconds] [work]
# Prints the process's share of one core, then each thread's (20 s unless told). Not a test:
# the figure depends on the machine and on what else runs on it.
set -euo pipefail

target=$(realpath "$1")
seconds=${2:-20}
work=${3:-/tmp/ombrelo-editor-at-rest}
rm -rf "$work"
mkdir -p "$work/home/.config"
export HOME="$work/home"

# shellcheck source=../tests/session.sh
source "$(dirname "$0")/../tests/session.sh"
start_xvfb 1024x1000x24
start_jackd at-rest
write_jack_settings "$HOME/.config/Ombrelo.settings"

face_painted() { # the red header band is on screen
    running "$app_pid" || fail "the application exited at start-up: $(cat "$work/app.log")"
    xwd -root -silent 2>/dev/null | convert xwd:- "$work/face.png" 2>/dev/null || return 1
    [ "$(count_colour "$work/face.png" "#b62d26")" -gt 30000 ]
}

if [ -d "$target" ]; then # an LV2 bundle: jalv shows the plug-in's own editor
    export LV2_PATH
    LV2_PATH=$(dirname "$target")
    jalv.gtk3 -n ombrelo-at-rest https://quorvane.audio/plugins/ombrelo >"$work/app.log" 2>&1 &
else
    "$target" >"$work/app.log" 2>&1 &
fi
app_pid=$!
track "$app_pid" "the application"
wait_until 60 "the pedal face to be painted" face_painted
sleep 3 # let the start-up's own work (fonts, the first paints, the device) finish

ticks() { # /proc stat file: user + system time in clock ticks
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$1" 2>/dev/null || echo 0
}
thread_name() { cat "/proc/$app_pid/task/$1/comm" 2>/dev/null || echo "?"; }

declare -A before
for task in /proc/"$app_pid"/task/*; do before[${task##*/}]=$(ticks "$task/stat"); done
total_before=$(ticks "/proc/$app_pid/stat")
start=$(date +%s.%N)
sleep "$seconds"
total_after=$(ticks "/proc/$app_pid/stat")
elapsed=$(echo "$(date +%s.%N) - $start" | bc -l)
hz=$(getconf CLK_TCK)

percent() { echo "scale=2; 100 * $1 / $hz / $elapsed" | bc -l; }
printf 'the application: %s %% of a core over %.1f s\n' "$(percent $((total_after - total_before)))" "$elapsed"
for task in /proc/"$app_pid"/task/*; do
    tid=${task##*/}
    used=$(($(ticks "$task/stat") - ${before[$tid]:-0}))
    [ "$used" -gt 0 ] || continue
    label=$(thread_name "$tid")
    [ "$tid" = "$app_pid" ] && label="$label (message thread)"
    printf '  %-28s %s %%\n' "$label" "$(percent "$used")"
done

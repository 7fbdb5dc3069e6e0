#!/usr/bin/env bash
# What the pedal costs with its editor open and nothing moving: the standalone application, or
# the LV2 plug-in in jalv with its editor, runs under a virtual display with a JACK server on
# its dummy backend and a fresh home folder, its face on screen, and we read the processor time
# the process (and each of its threads) uses over a stretch of seconds.
#   bench/editor_at_rest.sh build/Ombrelo_artefacts/Release/Standalone/Ombrelo [seconds] [work]
#   bench/editor_at_rest.sh build/Ombrelo_artefacts/Release/LV2/Ombrelo.lv2 [seconds] [work]
# The server runs at 48 kHz with 256 frames a period (5.3 ms), as a guitarist plays live;
# JACK_FRAMES=1024 (or any power of two) runs it with another period. The display is made to
# look like a desktop's at 60 Hz (bench/desktop_display.c, built here with cc); DISPLAY_HZ=144
# gives another rate, DISPLAY_HZ=0 leaves the bare virtual display, whose windows JUCE paces
# at 100 Hz as it finds no rate there. Prints the process's
# share of one core, then each thread's with how often it woke up (20 s unless told). Not a
# test: the figures depend on the machine and on what else runs on it; pin the whole run to one
# core (taskset -c N) to compare two builds.
set -euo pipefail

target=$(realpath "$1")
seconds=${2:-20}
work=${3:-/tmp/ombrelo-editor-at-rest}
frames=${JACK_FRAMES:-256}
display_hz=${DISPLAY_HZ:-60}
rm -rf "$work"
mkdir -p "$work/home/.config"
export HOME="$work/home"

# shellcheck source=../tests/session.sh
source "$(dirname "$0")/../tests/session.sh"
start_xvfb 1024x1000x24
if [ "$display_hz" != 0 ]; then
    cc -O1 -Wall -Wextra -o "$work/desktop_display" "$(dirname "$0")/desktop_display.c" -lX11 -lXrandr
    "$work/desktop_display" 1024 1000 "$display_hz" >"$work/desktop_display.log" 2>&1 &
    track $! "the desktop display"
    display_ready() { grep -q ready "$work/desktop_display.log"; }
    wait_until 30 "the display to take a ${display_hz} Hz mode: $(cat "$work/desktop_display.log")" display_ready
fi
start_jackd at-rest "$frames"
write_jack_settings "$HOME/.config/Ombrelo.settings"
sed -i "s/audioDeviceBufferSize=\"256\"/audioDeviceBufferSize=\"$frames\"/" "$HOME/.config/Ombrelo.settings"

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

# Each thread's time on a processor (in nanoseconds, from the scheduler's own account: the
# clock ticks of /proc/*/stat are 10 ms each, too coarse for a thread that runs a fraction of a
# per cent) and how often it woke up (its context switches, given up or taken away).
cpu_ns() { read -r ns _ <"$1/schedstat" 2>/dev/null && echo "$ns" || echo 0; }
wakeups() { awk '/ctxt_switches/ { n += $2 } END { print n + 0 }' "$1/status" 2>/dev/null || echo 0; }
thread_name() { cat "/proc/$app_pid/task/$1/comm" 2>/dev/null || echo "?"; }

declare -A ns_before wakeups_before
for task in /proc/"$app_pid"/task/*; do
    ns_before[${task##*/}]=$(cpu_ns "$task")
    wakeups_before[${task##*/}]=$(wakeups "$task")
done
start=$(date +%s.%N)
sleep "$seconds"
declare -A ns_after wakeups_after
for task in /proc/"$app_pid"/task/*; do
    ns_after[${task##*/}]=$(cpu_ns "$task")
    wakeups_after[${task##*/}]=$(wakeups "$task")
done
elapsed=$(echo "$(date +%s.%N) - $start" | bc -l)
running "$app_pid" || fail "the application exited while it was measured: $(cat "$work/app.log")"

percent() { awk -v ns="$1" -v s="$elapsed" 'BEGIN { printf "%.3f", 100 * ns / 1e9 / s }'; }
per_second() { awk -v n="$1" -v s="$elapsed" 'BEGIN { printf "%.1f", n / s }'; }
total_ns=0
lines=()
for tid in "${!ns_after[@]}"; do
    used=$((ns_after[$tid] - ${ns_before[$tid]:-0}))
    woke=$((wakeups_after[$tid] - ${wakeups_before[$tid]:-0}))
    total_ns=$((total_ns + used))
    [ "$used" -gt 0 ] || continue
    label=$(thread_name "$tid")
    [ "$tid" = "$app_pid" ] && label="$label (message thread)"
    lines+=("$(printf '%7s %%  %8s wake-ups/s  %s' "$(percent "$used")" "$(per_second "$woke")" "$label")")
done
display_rate="a ${display_hz} Hz display"
[ "$display_hz" = 0 ] && display_rate="a display without a rate"
printf 'at 48000 Hz, %s frames a period, on %s: the application uses %s %% of a core over %.1f s\n' \
    "$frames" "$display_rate" "$(percent "$total_ns")" "$elapsed"
printf '  %s\n' "${lines[@]}" | sort -k1,1 -g -r

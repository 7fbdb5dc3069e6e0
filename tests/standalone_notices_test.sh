#!/usr/bin/env bash
# The standalone says what is wrong instead of leaving a player to guess. --help and --version
# answer without a display; with no display the application says so in one line and ends; with
# no audio device open the window shows a notice, which goes once the player has started JACK
# and asked for the settings; and a JACK setup saved without device names (JACK picked while
# its server was down) opens JACK's default devices at the next start. "Save current state..."
# proposes a file of the pedal's own in the home folder, and "Load a saved state..." loads only
# a regular file of a state's size, saying why not on a bar.
set -euo pipefail

app=$1 work=$2
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"
fresh_home

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# Runs the application with no window expected; sets `status`, `elapsed_ms`, and leaves its
# output in $work/NAME.out and .err.
run_headless() { # name, then the command line (env assignments first)
    local name=$1 started
    shift
    started=$(now_ms)
    status=0
    timeout -k 5 20 env "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    elapsed_ms=$(($(now_ms) - started))
}

# --help and --version: their text on standard output, status 0, and nothing else happens (no
# display is there to open, and no settings file is made).
run_headless help -u DISPLAY "$app" --help
[ "$status" -eq 0 ] || fail "--help ended with status $status: $(cat "$work/help.err")"
{ grep -q '^Usage: Ombrelo \[--help\] \[--version\]$' "$work/help.out" && grep -q -- '--version' "$work/help.out"; } \
    || fail "--help did not print its usage: $(cat "$work/help.out")"
run_headless version -u DISPLAY "$app" --version
[ "$status" -eq 0 ] || fail "--version ended with status $status: $(cat "$work/version.err")"
grep -qx 'Ombrelo [0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*' "$work/version.out" || fail "--version printed: $(cat "$work/version.out")"
[ ! -e "$settings" ] || fail "--help or --version started the application (the settings file was written)"
echo "--help and --version: status 0, without a display"

# No display, unset or naming one nobody serves: one line, a non-zero status, at once.
free_display=""
for ((n = 7000; n < 7100; ++n)); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || {
        free_display=":$n"
        break
    }
done
[ -n "$free_display" ] || fail "no unused display number from :7000 to :7099"
for display in unset "$free_display"; do
    if [ "$display" = unset ]; then
        run_headless no-display -u DISPLAY "$app"
    else
        run_headless no-display "DISPLAY=$display" "$app"
    fi
    { [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; } || fail "with DISPLAY $display the application ended with status $status"
    { [ "$(wc -l <"$work/no-display.err")" -eq 1 ] && grep -q '^Ombrelo: cannot open the display' "$work/no-display.err"; } \
        || fail "with DISPLAY $display the application did not say so in one line: $(cat "$work/no-display.err")"
    echo "DISPLAY $display: status $status after $elapsed_ms ms: $(cat "$work/no-display.err")"
done

start_xvfb 1024x1000x24

notice_pixels() { count_colour "$work/$1.png" "$notice_colour"; }
notice_shown() { screenshot notice && [ "$(notice_pixels notice)" -gt 5000 ]; }
notice_gone() { screenshot notice && [ "$(notice_pixels notice)" -eq 0 ]; }

# JACK chosen while its server was down: the saved setup names no device, and no server runs.
name_jackd notices # the application looks for the server the test starts later
write_jack_settings "$settings" hear ""
start_app no-device
wait_until 30 "the 'No audio device is open' notice to be painted" notice_shown
echo "no device: the notice shows ($(notice_pixels notice) pixels)"

# The player starts JACK and presses the notice's Settings... button: the devices are looked
# for again, JACK's default ones open, and the notice goes.
start_jackd notices
read -r width height left top < <(notice_box notice)
xdotool mousemove --sync $((left + width - 40)) $((top + height / 2)) click 1
wait_until 30 "the notice to go once the device opened" notice_gone
wait_until 60 "the application's JACK ports to connect to the system ports" app_ports_connected
echo "no device: gone once JACK ran and Settings... was pressed; the ports are connected"
kill -TERM "$app_pid"
wait_until 30 "the application to quit on SIGTERM" app_gone
stop_process "$app_pid" "the application"

# Started again on a setup without device names, with the server running: JACK's default
# devices open at once, and there is nothing to say.
write_jack_settings "$settings" hear ""
start_app fallback
wait_until 60 "the application's JACK ports to connect to the system ports (fallback)" app_ports_connected
screenshot fallback
[ "$(notice_pixels fallback)" -eq 0 ] || fail "a notice shows although the default devices opened"
echo "fallback: JACK's default devices opened from a setup without device names"
kill -TERM "$app_pid"
wait_until 30 "the application to quit on SIGTERM" app_gone
stop_process "$app_pid" "the application"

# Options > Save current state... proposes a file of the pedal's own in the home folder; Return
# takes the proposal.
window_named() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
window_gone() { ! window_named "$1"; }
# Keys go to the window with the input focus, which a dialog gets a moment after it shows.
window_focused() {
    local focus
    focus=$(xdotool getwindowfocus 2>/dev/null) && xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -qx "$focus"
}
# Return takes the dialog's proposal. JUCE gives the dialog's file box the keys a moment after
# the dialog has the focus, and a key before that is lost: while the dialog stays, focused, Return
# is pressed again, at most every two seconds, so a key never reaches the window behind it.
next_return=0
dialog_taken() { # the dialog's title
    window_gone "$1" && return 0
    if [ "$SECONDS" -ge "$next_return" ] && window_focused "$1"; then
        xdotool key Return
        next_return=$((SECONDS + 2))
    fi
    return 1
}
start_app save-state
wait_until 60 "the application's window" window_geometry
# shellcheck disable=SC2034 # set by the eval below
eval "$geometry"
xdotool mousemove --sync $((X + 30)) $((Y + 12)) click 1
wait_until 30 "the Options menu" window_named menu
xdotool key Down Down Return
wait_until 30 "the dialog of Save current state to have the focus" window_focused "Save current state"
next_return=0
wait_until 30 "the dialog to take the proposal (save state)" dialog_taken "Save current state"
state_file="$HOME/Ombrelo.ombrelo-state"
wait_until 30 "the state file $state_file" test -s "$state_file"
kill -TERM "$app_pid"
wait_until 30 "the application to quit on SIGTERM" app_gone
stop_process "$app_pid" "the application"
grep -qF "name=\"lastStateFile\" val=\"$state_file\"" "$settings" || fail "the saved state file is not remembered as the last one"
echo "save state: proposed and wrote $state_file"

# Options > Load a saved state... reads only a regular file of a state's size, and says on a bar
# (and on standard error) why it loads nothing else: a FIFO, whose open would block the window
# and the quit for good; a file of 3 GB (holding no blocks), which would be read whole; a text
# that is no state. The state saved above loads without a word. Each time the proposal, the
# last state file, is the file, and Return takes it.
mkfifo "$work/fifo.ombrelo-state"
truncate -s 3G "$work/huge.ombrelo-state"
echo "not a state" >"$work/notes.ombrelo-state"
load_cases=(
    "a FIFO|$work/fifo.ombrelo-state|it is not a regular file (a FIFO, a device or a socket)"
    "a 3 GB file|$work/huge.ombrelo-state|it is larger than 64 KB, which no saved state is"
    "a text|$work/notes.ombrelo-state|it is not a state of this pedal"
    "the state saved above|$state_file|"
)
for case in "${load_cases[@]}"; do
    IFS='|' read -r name file refusal <<<"$case"
    write_jack_settings "$settings" hear
    sed -i "s#^</PROPERTIES>#  <VALUE name=\"lastStateFile\" val=\"$file\"/>\n</PROPERTIES>#" "$settings"
    start_app "load-${name// /-}"
    wait_until 60 "the application's window" window_geometry
    eval "$geometry"
    xdotool mousemove --sync $((X + 30)) $((Y + 12)) click 1
    wait_until 30 "the Options menu" window_named menu
    xdotool key Down Down Down Return
    wait_until 30 "the dialog of Load a saved state to have the focus ($name)" window_focused "Load a saved state"
    next_return=0
    wait_until 30 "the dialog to take the proposal ($name)" dialog_taken "Load a saved state"
    if [ -n "$refusal" ]; then
        wait_until 30 "the refusal on standard error ($name)" grep -qF "could not load the state $file: $refusal" "$work/app-$app_name.log"
        wait_until 30 "the notice of the refused state ($name)" notice_shown
    fi
    kill -TERM "$app_pid"
    wait_until 30 "the application to quit on SIGTERM ($name)" app_gone
    stop_process "$app_pid" "the application"
    if [ -z "$refusal" ]; then
        ! grep -q "could not load the state" "$work/app-$app_name.log" || fail "$name: refused: $(cat "$work/app-$app_name.log")"
    fi
    echo "load state ($name): ${refusal:-loaded}; quit on SIGTERM"
done

echo "standalone notices: all checks passed"

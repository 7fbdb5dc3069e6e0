#!/usr/bin/env bash
# One standalone per settings file. A second start on the same file (the same path, a link to
# the file, a linked home folder) says so, brings the first window forward with a bar that says
# it too, and ends without reading or writing anything; a change made in the first is then what
# the file keeps. A start on another settings file (another home) runs beside the first.
set -euo pipefail

app=$1 tool=$2 work=$3
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"
fresh_home
mkdir -p "$work/other/.config" "$work/linked-file/.config"
start_xvfb 1024x1000x24
start_jackd instance
write_jack_settings "$settings" hear
write_jack_settings "$work/other/.config/Ombrelo.settings" hear
ln -s "$settings" "$work/linked-file/.config/Ombrelo.settings"
ln -s "$work/home" "$work/linked-home"

notice_shown() { screenshot first && [ "$(count_colour "$work/first.png" "$notice_colour")" -gt 5000 ]; }
notice_gone() { screenshot first && [ "$(count_colour "$work/first.png" "$notice_colour")" -eq 0 ]; }
windows() { xdotool search --onlyvisible --name '^Ombrelo$' 2>/dev/null | wc -l; }

start_app first
wait_until 60 "the application's JACK ports to connect to the system ports" app_ports_connected
first_pid=$app_pid
sound_saved() { grep -q 'name="filterState"' "$settings"; }
wait_until 30 "the first application to save the sound it started with" sound_saved
before=$(cat "$settings")

while read -r name home; do
    status=0
    HOME=$home timeout -k 5 20 "$app" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    [ "$status" -eq 0 ] || fail "$name: the second start ended with status $status (124: it ran on): $(cat "$work/$name.err")"
    grep -q "^Ombrelo: already running with the settings .*Ombrelo.settings (process $first_pid); brought its window to the front$" "$work/$name.err" \
        || fail "$name: the second start did not say the first one runs: $(cat "$work/$name.err")"
    wait_until 30 "$name: the first window's bar saying it was started again" notice_shown
    [ "$(windows)" -eq 1 ] || fail "$name: $(windows) windows show"
    echo "$name: $(cat "$work/$name.err")"
    read -r width height left top < <(notice_box first)
    # (Moved away after the click: a --sync move to where the pointer already is waits in vain.)
    xdotool mousemove --sync $((left + width - 40)) $((top + height / 2)) click 1 mousemove 0 0
    wait_until 30 "$name: the bar to go with its OK" notice_gone
done <<HOMES
same $work/home
linked-file $work/linked-file
linked-home $work/linked-home
HOMES
[ "$(cat "$settings")" = "$before" ] || fail "the settings changed although nothing was changed"
[ -L "$work/linked-file/.config/Ombrelo.settings" ] || fail "the linked settings file is no longer a link"

# Volume turned fully up in the first, from the keyboard; what it saves is what the file keeps.
wait_until 60 "the first window" window_geometry
# shellcheck disable=SC2034 # set by the eval below
eval "$geometry"
xdotool mousemove --sync $((X + 40)) $((Y + 200)) click 1
xdotool key Tab
ring_on_program() { screenshot tab && [ "$(count_colour "$work/tab.png" "#f5a623")" -gt 100 ]; }
wait_until 30 "the focus ring on the program box after Tab" ring_on_program
xdotool key Tab End
volume_saved() { "$tool" show "$settings" 2>/dev/null | grep -q " a=1 "; }
wait_until 30 "Volume turned up to be saved" volume_saved
echo "the first application saved Volume turned up from the keyboard"

# Another home, other settings: a second application runs beside the first and keeps its own.
HOME="$work/other" start_app other
other_pid=$app_pid
two_windows() { [ "$(windows)" -eq 2 ]; }
wait_until 30 "two windows, one for each settings file" two_windows
kill -TERM "$other_pid"
other_gone() { ! running "$other_pid"; }
wait_until 30 "the other application to quit on SIGTERM" other_gone
stop_process "$other_pid" "the other application"
grep -q 'name="filterState"' "$work/other/.config/Ombrelo.settings" || fail "the other application did not save its own settings"
echo "other home: ran beside the first and saved its own settings"

app_pid=$first_pid
quit_through_close_button
"$tool" show "$settings" | grep -q " a=1 " || fail "the first application's Volume is not what the file keeps: $("$tool" show "$settings")"
echo "standalone instance: all checks passed"

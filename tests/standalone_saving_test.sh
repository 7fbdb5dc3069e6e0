#!/usr/bin/env bash
# The standalone keeps the player's sound however it stops. The real application runs under a
# virtual display with a JACK server on its dummy backend and a fresh home folder; the test
# presses the footswitch and turns Volume with the mouse, then ends the application in each
# way a desktop does (a kill, the three quit signals, the display going away) and starts it
# again to see the sound come back. It also counts the writes of a long knob turn, kills the
# application in the middle of a save, and starts it on damaged settings files.
set -euo pipefail

app=$1 tool=$2 work=$3
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"
fresh_home
config="$HOME/.config"
start_xvfb 1024x1000x24
start_jackd saving

# The editor is 640 by 800 pixels; these are the centres of its controls.
readonly footswitch_x=320 footswitch_y=627 volume_x=136 volume_y=426
readonly editor_width=640 editor_height=800

fresh_settings() { # the audio device on JACK, nothing else: the pedal starts at its defaults
    rm -f "$config"/Ombrelo*
    write_jack_settings "$settings" hear
}


lamp_bypassed() {
    screenshot "$app_name-lamp" || return 1
    [ "$(count_colour "$work/$app_name-lamp.png" "#e02e25")" -eq 0 ] \
        && [ "$(count_colour "$work/$app_name-lamp.png" "#463c36")" -gt 100 ]
}

lamp_engaged() {
    screenshot "$app_name-lamp" || return 1
    [ "$(count_colour "$work/$app_name-lamp.png" "#e02e25")" -gt 100 ]
}

# The window as it is now (JUCE may replace the one first found by the same name). Its title
# bar is at the top and the editor fills the rest, inside an equal border on every side.
editor_origin() {
    # shellcheck disable=SC2034 # set by the eval below
    local found geometry X Y WIDTH HEIGHT SCREEN WINDOW border
    for found in $(xdotool search --onlyvisible --name '^Ombrelo$' 2>/dev/null); do
        geometry=$(xdotool getwindowgeometry --shell "$found" 2>/dev/null) || continue
        eval "$geometry"
        border=$(((WIDTH - editor_width) / 2))
        editor_x=$((X + border))
        editor_y=$((Y + HEIGHT - border - editor_height))
        return 0
    done
    return 1
}

press_footswitch() {
    wait_until 30 "the application's window" editor_origin
    xdotool mousemove --sync $((editor_x + footswitch_x)) $((editor_y + footswitch_y)) click 1
}

turn_volume_up() { # drags the Volume knob 60 pixels up: from noon to about three quarters
    wait_until 30 "the application's window" editor_origin
    local x=$((editor_x + volume_x)) y=$((editor_y + volume_y)) step
    xdotool mousemove --sync "$x" "$y" mousedown 1
    for step in 1 2 3 4 5 6; do
        xdotool mousemove --sync "$x" $((y - 10 * step))
    done
    xdotool mouseup 1
}

saved_state() { "$tool" show "$settings" 2>/dev/null; }
has_state() { saved_state >/dev/null; }

# Volume above 0.6 and the footswitch off: both changes are in the file.
changes_saved() {
    local state
    state=$(saved_state) || return 1
    [[ $state == *" enabled=0"* ]] && awk '{ for (i = 1; i <= NF; ++i) if ($i ~ /^a=/) exit !(substr($i, 3) > 0.6); exit 1 }' <<<"$state"
}

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# Waits at most `limit` seconds for the application to end and reaps it; sets `exit_status`
# and `exit_ms`.
wait_for_exit() { # limit in seconds, how it was asked to stop
    local limit=$1 why=$2 started
    started=$(now_ms)
    while running "$app_pid"; do
        [ $(($(now_ms) - started)) -le $((limit * 1000)) ] || fail "the application did not end within $limit s of $why"
        sleep 0.02
    done
    exit_ms=$(($(now_ms) - started))
    exit_status=0
    wait "$app_pid" || exit_status=$?
    untrack "$app_pid"
}

quit_by_signal() { # signal: the quit path every signal row shares
    kill "-$1" "$app_pid"
    wait_for_exit 2 "SIG$1"
    [ "$exit_status" -eq 0 ] || fail "SIG$1 ended the application with status $exit_status: $(cat "$work/app-$app_name.log")"
}

# Starts again on what the last run left: the bypass shows on the lamp, and the state the
# application writes when it quits again still holds both changes.
expect_changes_back() { # row
    changes_saved || fail "$1: the changes are not in the settings file: $(saved_state || echo unreadable)"
    start_app "$1-again"
    wait_until 30 "the restored bypass to show on the lamp ($1)" lamp_bypassed
    quit_by_signal TERM
    changes_saved || fail "$1: the restored changes did not survive the next quit: $(saved_state || echo unreadable)"
}

change_the_sound() { # row: Volume up, then the footswitch, as a player does
    start_app "$1"
    wait_until 30 "the application to save its first state ($1)" has_state
    turn_volume_up
    press_footswitch
}

# 1 to 5: each way of stopping, then a start again. The signals come as soon as the
# application has shown the bypass, which is often just after it has saved by itself (the log
# says which); each must end it as the close button does, and the window's position, which only
# the window's destructor writes, shows that it did.
for row in kill-9 TERM INT HUP display-gone; do
    fresh_settings
    change_the_sound "$row"
    case $row in
        kill-9)
            wait_until 5 "the changes to reach the settings file by themselves" changes_saved
            kill -KILL "$app_pid"
            wait_for_exit 10 "SIGKILL"
            ;;
        display-gone)
            wait_until 5 "the changes to reach the settings file by themselves" changes_saved
            # shellcheck disable=SC2154 # set by start_xvfb
            stop_process "$xvfb_pid" Xvfb
            wait_for_exit 30 "the X server going away"
            echo "$row: the application ended with status $exit_status when the display went"
            start_xvfb 1024x1000x24
            ;;
        *)
            wait_until 30 "the bypass to show on the lamp ($row)" lamp_bypassed
            already=no
            changes_saved && already=yes
            quit_by_signal "$row"
            grep -q 'name="windowX"' "$settings" || fail "SIG$row did not close the window as the close button does"
            echo "$row: exit 0 after $exit_ms ms (changes already saved before the signal: $already)"
            ;;
    esac
    expect_changes_back "$row"
    echo "$row: the changes came back"
done

# Writes of the settings file, as the file system reports them: JUCE writes a temporary file
# beside it and renames it over the file.
start_watcher() { # log or FIFO for the events
    rm -f "$work/inotifywait.log"
    stdbuf -oL inotifywait -m -e create -e moved_to --format '%e %f' "$config" >"$1" 2>"$work/inotifywait.log" &
    watcher_pid=$!
    track "$watcher_pid" inotifywait
    wait_until 30 "inotifywait to watch $config" grep -q 'Watches established' "$work/inotifywait.log"
}

# A knob turned for three seconds is written about once a second and once where it stops, not
# at each of its steps.
fresh_settings
start_app drag
wait_until 30 "the application to save its first state (drag)" has_state
start_watcher "$work/drag-events"
wait_until 30 "the application's window" editor_origin
x=$((editor_x + volume_x)) y=$((editor_y + volume_y))
xdotool mousemove --sync "$x" "$y" mousedown 1
# Up and down between about 0.54 and 0.78, never resting, at about the pace of a hand (the
# sleep paces the gesture; nothing waits on it).
steps=0 drag_end=$((SECONDS + 3))
while [ "$SECONDS" -lt "$drag_end" ] || [ "$steps" -lt 30 ]; do
    offset=$((steps % 60 < 30 ? 10 + 2 * (steps % 30) : 70 - 2 * (steps % 30)))
    xdotool mousemove --sync "$x" $((y - offset))
    steps=$((steps + 1))
    sleep 0.02
done
xdotool mouseup 1
during=$(grep -c '^MOVED_TO Ombrelo.settings$' "$work/drag-events" || true)
quit_by_signal TERM
stop_process "$watcher_pid" inotifywait
writes=$(grep -c '^MOVED_TO Ombrelo.settings$' "$work/drag-events" || true)
echo "drag: $steps knob steps, $during writes while turning, $writes with the quit"
[ "$during" -ge 1 ] || fail "nothing was written during a 3 s knob turn"
[ "$writes" -le 8 ] || fail "a 3 s knob turn of $steps steps wrote the settings $writes times"

# A kill in the middle of a save leaves the old file or the new one. The footswitch is pressed
# 200 times in quick succession, and the application is killed the moment a save creates its
# temporary file.
for round in 1 2 3; do
    fresh_settings
    start_app "save-kill-$round"
    wait_until 30 "the application to save its first state (save-kill-$round)" has_state
    rm -f "$work/events"
    mkfifo "$work/events"
    exec 4<>"$work/events" # read and write: opening does not wait for the writer
    start_watcher "$work/events"
    wait_until 30 "the application's window" editor_origin
    xdotool mousemove --sync $((editor_x + footswitch_x)) $((editor_y + footswitch_y)) click --repeat 200 --delay 15 1 &
    clicker_pid=$!
    track "$clicker_pid" xdotool
    caught=""
    while read -r -t 30 -u 4 event file; do
        if [ "$event" = CREATE ] && [[ $file == Ombrelo_temp* ]]; then
            kill -KILL "$app_pid"
            caught=$file
            break
        fi
    done
    [ -n "$caught" ] || fail "no save began within 30 s of quick footswitch presses"
    wait_for_exit 10 "SIGKILL"
    stop_process "$clicker_pid" xdotool
    stop_process "$watcher_pid" inotifywait
    exec 4<&-
    saved_state >/dev/null || fail "a kill during a save left an unreadable settings file"
    left=no
    [ -e "$config/$caught" ] && left=yes
    echo "save-kill-$round: killed as $caught was created; settings readable; temporary file left: $left"
    if [ "$left" = yes ]; then
        # Litter from a killed save is cleared at a later start, once it is old enough that no
        # other instance can still be writing it.
        touch -d '2 minutes ago' "$config/$caught"
        start_app "save-kill-$round-litter"
        quit_by_signal TERM
        [ ! -e "$config/$caught" ] || fail "the temporary file of a killed save was not cleared at the next start"
    fi
done

# The notice bars the application draws above the editor for what a player should know.
notice_shown() { screenshot "$app_name-notice" && [ "$(count_colour "$work/$app_name-notice.png" "$notice_colour")" -gt 5000 ]; }
notice_gone() { screenshot "$app_name-notice" && [ "$(count_colour "$work/$app_name-notice.png" "$notice_colour")" -eq 0 ]; }

quits_and_says_once() { # name, what the one line on standard error says
    quit_by_signal TERM
    [ "$(grep -c "$2" "$work/app-$app_name.log")" -eq 1 ] \
        || fail "$1: not said exactly once ('$2'): $(grep -v -i jack "$work/app-$app_name.log")"
    ! grep -q 'trying again' "$work/app-$app_name.log" || fail "$1: the application tried to write again"
}

# A settings file that cannot be read, or holds a sound the pedal cannot load: the application
# starts at its defaults, shows a notice, says so once, and keeps the file as
# Ombrelo.settings.damaged (one copy, replaced the next time) byte for byte, the sound in it
# (Tone 0.3) included. The huge compressed value must not swell the application.
damaged_cases=(
    'cut short|printf|<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="filterState" val="318.O0jPR'
    'not XML|printf|\x00\x01\x7fELF garbage \xff\xfe'
    'cut short inside nested elements|printf|<PROPERTIES><VALUE name="a"><D>i<R><L></'
    'negative state length|tool|negative-length'
    'state length past 32 bits|tool|huge-length'
    'Volume 1.0000001|tool|loud-volume'
    'a ninth parameter|tool|ninth-parameter'
    'a DOCTYPE naming the zero device|tool|doctype'
    '512 MB compressed value|tool|huge-compressed'
    'a FIFO|fifo|'
)
for case in "${damaged_cases[@]}"; do
    IFS='|' read -r name how what <<<"$case"
    rm -rf "$settings" # the .damaged copy of the case before stays, to be replaced
    case $how in
        printf) printf '%b' "$what" >"$settings" ;;
        tool) "$tool" make-damaged "$what" "$settings" ;;
        fifo) mkfifo "$settings" ;;
    esac
    [ "$how" = fifo ] || cp "$settings" "$work/damaged-original"
    start_app "damaged-${name// /-}"
    wait_until 30 "the notice of the damaged settings ($name)" notice_shown
    if [ "$how" = fifo ]; then
        [ -p "$settings.damaged" ] || fail "$name: the FIFO was not kept as Ombrelo.settings.damaged"
    else
        [ -e "$settings.damaged" ] || fail "$name: no Ombrelo.settings.damaged beside the new settings"
        cmp -s "$work/damaged-original" "$settings.damaged" || fail "$name: the .damaged copy is not the file as it was"
    fi
    peak_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$app_pid/status")
    [ "$peak_kb" -lt 400000 ] || fail "$name: the application's peak resident size is $peak_kb KB"
    wait_until 30 "the engaged lamp of the default state ($name)" lamp_engaged
    quits_and_says_once "$name" 'could not read the settings'
    saved_state >/dev/null || fail "$name: the settings written after a damaged file are not valid"
    [ "$(find "$config" -name 'Ombrelo.settings.damaged*' | wc -l)" -eq 1 ] || fail "$name: more than one damaged copy"
    echo "damaged ($name): started at the defaults with a notice, kept Ombrelo.settings.damaged, peak $peak_kb KB"
done
rm -rf "$settings" "$settings.damaged"

# A file it reads but whose values would be written five times as large: never written, said
# once, even at the quit.
"$tool" make-damaged bulky-binary "$settings"
cp "$settings" "$work/bulky-original"
start_app bulky
press_footswitch
wait_until 30 "the bypass to show on the lamp (bulky)" lamp_bypassed
quits_and_says_once bulky 'the settings would be larger than'
cmp -s "$settings" "$work/bulky-original" || fail "bulky: the settings were written"
echo "bulky: read, not written back, said once"
rm -f "$settings"

# A settings file that is a link into a dotfiles folder is written through the link.
mkdir -p "$work/dotfiles"
write_jack_settings "$work/dotfiles/Ombrelo.settings" hear
ln -s "$work/dotfiles/Ombrelo.settings" "$settings"
change_the_sound link
wait_until 5 "the changes to reach the linked settings file" changes_saved
quit_by_signal TERM
[ -L "$settings" ] || fail "link: the link was replaced by a file"
"$tool" show "$work/dotfiles/Ombrelo.settings" | grep -q ' enabled=0' || fail "link: the changes are not in the file the link points to"
echo "link: written through the link, which stays"
rm -f "$settings"

# A read-only settings file is left as it is (said once, shown on the window), even at the quit.
write_jack_settings "$settings" hear
"$tool" set "$settings" b=0.3
chmod 0444 "$settings"
cp -p "$settings" "$work/read-only-original"
start_app read-only
wait_until 30 "the notice that settings are not saved (read-only)" notice_shown
press_footswitch
wait_until 30 "the bypass to show on the lamp (read-only)" lamp_bypassed
# Its OK button puts the notice away.
read -r width height left top < <(notice_box "$app_name-notice")
xdotool mousemove --sync $((left + width - 40)) $((top + height / 2)) click 1
wait_until 30 "the notice to go after its OK button (read-only)" notice_gone
quits_and_says_once read-only 'is read-only; settings are not saved'
cmp -s "$settings" "$work/read-only-original" || fail "read-only: the file was written"
[ "$(stat -c %a "$settings")" = 444 ] || fail "read-only: the file's mode changed"
echo "read-only: left as it was, said once"
chmod 0644 "$settings"
rm -f "$settings"

# A folder where the settings file should be: said once, nothing written, no retries.
mkdir "$settings"
start_app folder
wait_until 30 "the notice that settings are not saved (folder)" notice_shown
press_footswitch
wait_until 30 "the bypass to show on the lamp (folder)" lamp_bypassed
quits_and_says_once folder 'is a folder, not a settings file'
{ [ -d "$settings" ] && [ -z "$(ls -A "$settings")" ]; } || fail "folder: the folder was changed"
[ -z "$(find "$config" -name 'Ombrelo_temp*')" ] || fail "folder: a temporary settings file was written"
echo "folder: nothing written, said once"
rmdir "$settings"

# A settings folder that cannot be written, even by root: a home in the proc file system, and a
# file where .config should be. The first failed save puts a bar on the window, and the quit,
# which cannot keep the sound either, ends with a non-zero status and says why.
mkdir -p "$work/file-home"
: >"$work/file-home/.config"
for case in "a home in the proc file system|/proc/self" "a file in place of .config|$work/file-home"; do
    IFS='|' read -r name home <<<"$case"
    HOME=$home start_app "unwritable-${name// /-}"
    wait_until 30 "the notice that the settings cannot be written ($name)" notice_shown
    grep -q "could not write $home/.config/Ombrelo.settings; trying again" "$work/app-$app_name.log" \
        || fail "$name: the failed write was not said: $(cat "$work/app-$app_name.log")"
    kill -TERM "$app_pid"
    wait_for_exit 10 "SIGTERM"
    [ "$exit_status" -ne 0 ] || fail "$name: the application ended with status 0 though the sound could not be kept"
    grep -q "the sound could not be kept: $home/.config/Ombrelo.settings could not be written" "$work/app-$app_name.log" \
        || fail "$name: the quit did not say that the sound was lost: $(cat "$work/app-$app_name.log")"
    echo "unwritable ($name): a notice at the first save, exit status $exit_status at the quit"
done
{ [ -f "$work/file-home/.config" ] && [ ! -s "$work/file-home/.config" ]; } || fail "the file in place of .config was changed"

# An empty HOME is taken as unset: the settings go to the home the password database names
# (the test's own, through nss_wrapper), never to /.config at the file system's root.
pw_home="$work/password-home"
mkdir -p "$pw_home"
printf '%s:x:%s:%s:Ombrelo test:%s:/bin/sh\n' "$(id -un)" "$(id -u)" "$(id -g)" "$pw_home" >"$work/passwd"
printf '%s:x:%s:\n' "$(id -gn)" "$(id -g)" >"$work/group"
root_settings_before=no
[ -e /.config/Ombrelo.settings ] && root_settings_before=yes
HOME="" LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$work/passwd" NSS_WRAPPER_GROUP="$work/group" start_app empty-home
wait_until 30 "the settings in the password database's home ($pw_home)" test -s "$pw_home/.config/Ombrelo.settings"
quit_by_signal TERM
[ "$root_settings_before" = yes ] || [ ! -e /.config/Ombrelo.settings ] || fail "an empty HOME put the settings in /.config"
echo "empty HOME: the settings are in the password database's home"

echo "standalone saving: all checks passed"

#!/usr/bin/env bash
# Runs the standalone application on a 1366 x 768 screen, the most common small laptop, where
# the editor at its designed 640 x 800 plus the window's title bar and the "Audio input is
# muted" banner would not fit. The window must open inside the screen with the whole face
# showing, whatever bars show above it and whenever they come or go, and after a reset; centred
# the first time; resized, it must come back at exactly the size and place last shown after a
# restart; and a size given from outside (without a window manager any program may) is held to
# the sizes the editor allows.
set -euo pipefail

app=$1 tool=$2 work=$3
screen_width=1366 screen_height=768

# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"
fresh_home
start_xvfb "${screen_width}x${screen_height}x24"
name_jackd size # the server the application looks for; started further down

# JACK's dummy device, with the input muted as the wrapper does by default: the banner shows.
write_jack_settings "$settings"

# Where the face's grey is on screen: "width height left top" of its bounding box. The grey
# runs from just below the red header to the editor's bottom edge, across its whole width.
face_box() { # image
    convert "$1" -alpha off -fill black +opaque "#c7c7c1" -fill white -opaque "#c7c7c1" -trim -format "%w %h %X %Y\n" info: | tr -d '+'
}

app_window() {
    running "$app_pid" || fail "the application exited at start-up: $(cat "$work/app-$app_name.log")"
    window=$(xdotool search --onlyvisible --name '^Ombrelo$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ]
}

# The face opens smaller than designed here.
face_pixels=10000

start_app_and_window() { # name: starts the application and finds its window
    start_app "$1"
    wait_until 60 "the application's window" app_window
}

# The whole face on screen, at 4:5, inside the screen; sets face_width to the editor's width.
check_face() { # image, what
    local width height left top scale
    read -r width height left top < <(face_box "$1")
    echo "$2: face ${width} x ${height} at ${left},${top}"
    # The grey spans the editor's width and its height below the 67-pixel header.
    scale=$(awk -v w="$width" 'BEGIN { print w / 640 }')
    awk -v h="$height" -v s="$scale" 'BEGIN { exit !(h >= 733 * s - 3 && h <= 733 * s + 3) }' \
        || fail "$2: the face is $width x $height, not 4:5 with its whole height showing"
    { [ $((left + width)) -le "$screen_width" ] && [ $((top + height)) -le "$screen_height" ] && [ "$left" -ge 0 ]; } \
        || fail "$2: the face runs off the screen"
    # The four screws and the lit lamp are drawn, the bottom ones included.
    [ "$(count_colour "$1" "#e02e25")" -gt 50 ] || fail "$2: the engaged lamp is not on screen"
    face_width=$width
}


# How many of the application's notice bars show (each is 30 pixels high, its colour 29 of them).
bars_shown() { # screenshot name
    local width height left top
    [ "$(count_colour "$work/$1.png" "$notice_colour")" -gt 0 ] || {
        echo 0
        return
    }
    read -r width height left top < <(notice_box "$1")
    echo $(((height + 1) / 30))
}

# The very first start, before JACK runs: "No audio device is open" and the muted banner both
# show. Then a bar comes and goes after the window was sized: a second start on the same
# settings says so on this window, and its OK takes the bar away again. Each time the window
# fits the screen with the whole face, and once the bar has gone the face is back at its size.
start_app_and_window no-device
bars_at() { screenshot "$1" && [ "$(bars_shown "$1")" -eq "$2" ]; }
wait_until 30 "the 'No audio device is open' bar" bars_at no-device 1
check_window_fits "no device"
# Never placed before: centred at the size it fits at, as the wrapper centres a window.
centred() { local off=$((2 * $1 + $2 - $3)); [ "$off" -ge 0 ] && [ "$off" -le 1 ]; } # left, width, screen's
{ centred "$X" "$WIDTH" "$screen_width" && centred "$Y" "$HEIGHT" "$screen_height"; } \
    || fail "the window (${WIDTH} x ${HEIGHT} at ${X},${Y}) is not centred on the ${screen_width} x ${screen_height} screen"
check_face "$work/no-device.png" "no device, two bars"
alone_width=$face_width
timeout -k 5 30 "$app" >"$work/again.log" 2>&1 || fail "a second start ended with status $?: $(cat "$work/again.log")"
wait_until 30 "the bar saying the application was started again" bars_at again 2
check_window_fits "started again"
check_face "$work/again.png" "started again, three bars"
[ "$face_width" -lt "$alone_width" ] || fail "the face did not make room for the new bar"
read -r width height left top < <(notice_box again)
xdotool mousemove --sync $((left + width - 40)) $((top + 45)) click 1
wait_until 30 "the bar to go with its OK" bars_at gone 1
check_window_fits "bar gone"
check_face "$work/gone.png" "bar gone"
[ "$face_width" -eq "$alone_width" ] || fail "the face came back $face_width wide, not $alone_width, once the bar went"
quit_through_close_button
"$tool" show "$settings" | grep -q ' scale=1$' || fail "a size the window chose was kept: $("$tool" show "$settings")"
start_jackd size

# First start: the designed size does not fit, so the editor opens smaller, whole.
start_app_and_window first
# shellcheck disable=SC2034 # set by the eval below
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "first start: window ${WIDTH} x ${HEIGHT} at ${X},${Y} on ${screen_width} x ${screen_height}"
{ [ $((X + WIDTH)) -le "$screen_width" ] && [ $((Y + HEIGHT)) -le "$screen_height" ]; } || fail "the window does not fit the screen"
check_face "$work/first.png" "first start"
first_width=$face_width
[ "$first_width" -lt 640 ] || fail "the editor did not shrink to fit (face $first_width wide)"
[ "$first_width" -ge 320 ] || fail "the editor shrank below half size"

# A size the editor chose to fit the screen is not the user's: nothing is kept for it.
quit_through_close_button
"$tool" show "$settings" | grep -q ' scale=1$' || fail "a size was kept although nobody resized the window: $("$tool" show "$settings")"
start_app_and_window again
check_face "$work/again.png" "second start"
[ "$face_width" -eq "$first_width" ] || fail "the editor opened $face_width wide, not $first_width"

# Resized by dragging the window's bottom-right corner, as a user does: the editor follows at
# 4:5. (The window draws its own border, so the drag goes through JUCE's resizing on either
# JUCE version; a bare XResizeWindow without a window manager is not answered the same way by
# JUCE 7 and 8.)
# shellcheck disable=SC2034 # set by the eval below
eval "$(xdotool getwindowgeometry --shell "$window")"
corner_x=$((X + WIDTH - 2)) corner_y=$((Y + HEIGHT - 2)) place_before_drag="$X,$Y"
xdotool mousemove --sync "$corner_x" "$corner_y" mousedown 1
for step in 1 2 3 4 5 6 7; do
    xdotool mousemove --sync $((corner_x - 10 * step)) $((corner_y - 12 * step))
done
xdotool mouseup 1
# The application may still be working through the drag's motion when the mouse is up, and a
# screenshot then shows a size on the way. A click on the bare face and Tab come after every
# motion in the application's queue: once their focus ring shows, the drag has ended, and what
# is on screen is the last size the player saw.
xdotool mousemove --sync $((X + 40)) $((Y + 200)) click 1 key Tab
ring_after_drag() { screenshot resized && [ "$(count_colour "$work/resized.png" "#f5a623")" -gt 100 ]; }
wait_until 60 "the focus ring after the drag, a click and Tab" ring_after_drag
check_face "$work/resized.png" "resized"
resized_width=$face_width
[ "$resized_width" -lt "$first_width" ] || fail "the drag did not make the editor smaller"
quit_through_close_button

saved=$("$tool" show "$settings" | grep -o ' scale=[0-9.]*$' || true)
echo "saved:$saved"
{ [ -n "$saved" ] && [ "$saved" != " scale=1" ]; } || fail "the size was not kept in the settings file's state"
saved_width=$(awk -v s="${saved# scale=}" 'BEGIN { printf "%.0f", s * 640 }')
[ "$saved_width" -eq "$resized_width" ] || fail "the settings keep a face $saved_width wide, not the $resized_width last shown"

# Started again: the size is back.
start_app_and_window second
check_face "$work/second.png" "third start"
[ "$face_width" -eq "$resized_width" ] || fail "the editor came back $face_width wide, not $resized_width"
# And where it was: the drag by the corner kept its top-left, and the smaller window is not
# centred again.
# shellcheck disable=SC2034 # set by the eval below
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$X,$Y" = "$place_before_drag" ] || fail "the window came back at $X,$Y, not at $place_before_drag where it was closed"

# Played from the keyboard: a click on the bare face, then Tab to the program box (its ring
# shows), Tab to Volume, End turns it fully up; six more Tabs reach the footswitch, Space
# bypasses the pedal.
ring_pixels() { count_colour "$work/$1.png" "#f5a623"; }
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + 40)) $((Y + 200)) click 1
screenshot clicked
[ "$(ring_pixels clicked)" -eq 0 ] || fail "a click on the bare face shows a focus ring"
xdotool key Tab
ring_on_program() { screenshot tab && [ "$(ring_pixels tab)" -gt 100 ]; }
wait_until 30 "the focus ring on the program box after Tab" ring_on_program
xdotool key Tab End Tab Tab Tab Tab Tab Tab space
lamp_bypassed() { screenshot keys && [ "$(count_colour "$work/keys.png" "#463c36")" -gt 50 ]; }
wait_until 30 "Space on the footswitch to bypass the pedal" lamp_bypassed
quit_through_close_button
state=$("$tool" show "$settings") || fail "the state saved after the keys is not valid"
echo "$state"
echo "$state" | grep -q " a=1 " || fail "End did not turn Volume fully up"
echo "$state" | grep -q " enabled=0" || fail "Space did not bypass the pedal"

# Options > Reset to default state makes a new editor at the designed size: the window fits it
# to the screen again with the bars and the title bar around it, and the pedal is engaged.
start_app_and_window reset
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + 30)) $((Y + 12)) click 1
menu_open() { xdotool search --onlyvisible --name '^menu$' >/dev/null 2>&1; }
wait_until 30 "the Options menu" menu_open
xdotool key Down Down Down Down Return
lamp_engaged() { screenshot reset && [ "$(count_colour "$work/reset.png" "#e02e25")" -gt 50 ]; }
wait_until 30 "the reset to engage the pedal" lamp_engaged
check_window_fits "reset"
check_face "$work/reset.png" "reset"
[ "$face_width" -eq "$first_width" ] || fail "after the reset the face is $face_width wide, not $first_width as at the first start"
quit_through_close_button

# Sizes given from outside, as a program (or a tiling window manager) may: each is held to the
# editor's limits, from half size to double, at 4:5 with the bars and the title bar around it,
# and the application paints the face at that size. (JUCE 7 sizes the window to the editor
# again by itself, JUCE 8 keeps what it is given; a repaint at 30000 x 30000 crashed JUCE 7.)
start_app_and_window outside
eval "$(xdotool getwindowgeometry --shell "$window")"
# The editor's height for a width, as it rounds it: the nearest to 4:5, halves up.
face_height() { echo $((($1 * 5 + 2) / 4)); }
chrome_width=$((WIDTH - face_width)) chrome_height=$((HEIGHT - $(face_height "$face_width")))
while read -r asked_width asked_height face_expected; do
    xdotool windowsize "$window" "$asked_width" "$asked_height"
    held() {
        running "$app_pid" || fail "the application ended after being asked for $asked_width x $asked_height: $(tail -n 5 "$work/app-outside.log")"
        # shellcheck disable=SC2034 # set by the eval below
        local geometry SCREEN WINDOW X Y
        window_geometry && eval "$geometry"
        [ "$WIDTH" -eq $((face_expected + chrome_width)) ] && [ "$HEIGHT" -eq $(($(face_height "$face_expected") + chrome_height)) ]
    }
    wait_until 30 "the window asked for $asked_width x $asked_height to be held at a face $face_expected wide" held
    header_painted() { screenshot outside-painted && [ "$(count_colour "$work/outside-painted.png" "#b62d26")" -gt $((face_expected * face_expected / 16)) ]; }
    wait_until 30 "the face painted after $asked_width x $asked_height" header_painted
    echo "asked for $asked_width x $asked_height: held at a face $face_expected wide"
done <<'SIZES'
30000 30000 1280
1 1 320
20000 20000 1280
100 5000 320
30000 1 1280
SIZES
echo "standalone size: all checks passed"

#!/usr/bin/env bash
# The Windows standalone application under Wine on a 1366 x 768 screen, the most common small
# laptop: it opens with its whole face inside the screen (as the Linux size test checks it),
# quits from its close button, and its settings file is then where JUCE's standalone wrapper
# keeps it on Windows, in the user's application data, with the sound in it.
#   standalone_wine_test.sh OMBRELO.EXE WORK
set -euo pipefail
exe=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
screen_width=1366 screen_height=768

# shellcheck source=../session.sh
source "$(dirname "$0")/../session.sh"
# shellcheck source=wine_session.sh
source "$(dirname "$0")/wine_session.sh"
start_xvfb "${screen_width}x${screen_height}x24"
start_wine

# --version answers at once, with no window.
wine_run_logged version "$exe" --version || fail "--version failed: $(cat "$work/wine-version.log")"
grep -qx "Ombrelo [0-9.]*" <(tr -d '\r' <"$work/wine-version.log") || fail "--version said: $(cat "$work/wine-version.log")"
# --help speaks of Windows: its audio systems and where the settings are, not ALSA, JACK or ~/.config.
wine_run_logged help "$exe" --help || fail "--help failed: $(cat "$work/wine-help.log")"
grep -qF '%APPDATA%\Ombrelo\Ombrelo.settings' "$work/wine-help.log" || fail "--help does not say where the settings are on Windows: $(cat "$work/wine-help.log")"
! grep -qE 'ALSA|JACK|~/\.config|ombrelo-render' "$work/wine-help.log" || fail "--help speaks of Linux: $(cat "$work/wine-help.log")"

# start_app (session.sh) runs $app and waits for the face's red header.
app_script="$work/ombrelo-under-wine"
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$wine_loader" "$exe" >"$app_script"
chmod +x "$app_script"
app=$app_script
face_pixels=10000 # the face opens smaller than designed here

face_box() { # image: "width height left top" of the face's grey
    convert "$1" -alpha off -fill black +opaque "#c7c7c1" -fill white -opaque "#c7c7c1" -trim -format "%w %h %X %Y\n" info: | tr -d '+'
}

# The whole face on screen, at 4:5, inside the screen: the grey spans the editor's width and
# its height below the 67-pixel header, and the engaged lamp is lit.
face_whole() { # screenshot name
    local width height left top scale
    screenshot "$1" || return 1
    read -r width height left top < <(face_box "$work/$1.png") || return 1
    scale=$(awk -v w="$width" 'BEGIN { print w / 640 }')
    awk -v h="$height" -v s="$scale" 'BEGIN { exit !(h >= 733 * s - 3 && h <= 733 * s + 3) }' || return 1
    [ $((left + width)) -le "$screen_width" ] && [ $((top + height)) -le "$screen_height" ] && [ "$left" -ge 0 ] || return 1
    [ "$(count_colour "$work/$1.png" "#e02e25")" -gt 50 ] || return 1
    echo "face ${width} x ${height} at ${left},${top}"
}

start_app first
wait_until 60 "the whole face on the 1366 x 768 screen (see $work/first.png)" face_whole first
check_window_fits "first start"
quit_through_close_button

settings=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Roaming/Ombrelo/Ombrelo.settings' 2>/dev/null | head -n 1)
[ -n "$settings" ] || fail "no Ombrelo.settings in the user's AppData\\Roaming\\Ombrelo: $(find "$WINEPREFIX/drive_c/users" -name '*.settings')"
grep -q 'name="filterState"' "$settings" || fail "the settings hold no sound: $(cat "$settings")"
[ -z "$(find "$WINEPREFIX/drive_c" -name '~' -print -quit)" ] || fail "a folder named ~ was made: $(find "$WINEPREFIX/drive_c" -name '~')"
echo "settings kept in ${settings#"$WINEPREFIX/"}"

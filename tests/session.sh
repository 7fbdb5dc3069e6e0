# shellcheck shell=bash
# Sourced by the tests that start servers and clients of their own: a JACK server on its dummy
# backend, a virtual display, and the programs that run against them. Whatever a test starts
# here is stopped at exit, pass or fail, in the reverse order of starting (clients before the
# servers they use) and waited for; then the test fails if its JACK server left anything in
# /dev/shm.
#
# The caller sets `work` (its scratch folder) before sourcing this file.
# shellcheck disable=SC2154

# A fresh scratch folder with a home of the test's own, so that the application reads and writes
# the test's settings and nobody else's: sets HOME, and `settings` to the settings file there.
fresh_home() {
    rm -rf "$work"
    mkdir -p "$work/home/.config"
    export HOME="$work/home"
    # shellcheck disable=SC2034 # read by the tests that source this file
    settings="$HOME/.config/Ombrelo.settings"
}

session_pids=()
session_names=()
jackd_pid=""
jack_segments=""

# Every JACK client of the test reaches only the test's own server: none may start a server of
# its own behind our back, which nothing would stop.
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1

# JACK's command-line clients (jack_lsp, jack_wait) can hang in jack_client_close when they
# close while the server is busy notifying clients about another one coming up (seen with
# jackd 1.9.21 on a loaded machine). Each call is bounded, and a hung one counts as "not yet".
jack_tool() {
    timeout -k 5 20 "$@"
}

# The loop client bounds its own waits (two and a half minutes at most); this bounds the
# close that follows them.
take_with() { # the loop client and its options
    timeout -k 5 180 "$@"
}

fail() {
    echo "FAIL: $*"
    exit 1
}

# Polls until the command succeeds; the timeout only matters when something is wrong, so it
# is generous for a loaded machine.
wait_until() { # timeout in seconds, what we wait for, then the command that tells
    local timeout=$1 what=$2
    shift 2
    local deadline=$((SECONDS + timeout))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "gave up after ${timeout} s waiting for $what"
        sleep 0.1
    done
}

track() { # pid, name: stopped at exit
    session_pids+=("$1")
    session_names+=("$2")
}

running() { # pid: alive and not yet a zombie
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "${state:0:1}" != Z ]
}

# Stops one process: after `grace` seconds for it to leave by itself (when it was asked to in
# some other way), a TERM, 30 s to act on it, then KILL. Always reaps it.
stop_process() { # pid, name, [grace]
    local pid=$1 name=$2 grace=${3:-0} deadline
    deadline=$((SECONDS + grace))
    while running "$pid" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
    if running "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        deadline=$((SECONDS + 30))
        while running "$pid" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
        if running "$pid"; then
            echo "$name ($pid) ignored TERM for 30 s; killing it"
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    wait "$pid" 2>/dev/null || true
    untrack "$pid"
}

untrack() {
    local i
    for i in "${!session_pids[@]}"; do
        [ "${session_pids[$i]}" = "$1" ] && unset 'session_pids[i]' 'session_names[i]'
    done
    return 0
}

# One fixed server name per test and build folder: a second run reclaims the registry slot of
# a crashed one (JACK has only eight), and two worktrees running the same test do not meet.
name_jackd() { # the test's short name: the server the clients started from now on look for
    local hash
    hash=$(printf '%s' "$work" | md5sum | cut -c1-8)
    export JACK_DEFAULT_SERVER="ombrelo-$1-$hash"
}

start_jackd() { # the test's short name, [frames a period: 256]
    name_jackd "$1"
    stop_stale_jackd
    if jack_server_running; then
        fail "a JACK server named $JACK_DEFAULT_SERVER is already running: another run of this test from this build folder?"
    fi
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "${2:-256}" >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    track "$jackd_pid" jackd
    wait_until 60 "the JACK server $JACK_DEFAULT_SERVER" jackd_is_up
}

# jackd puts itself in a session of its own, so a run killed as a process group (a closed
# terminal, a CI job cancelled) leaves it behind, holding our name. Only this test in this
# build folder uses the name; a server of that name whose test script is gone is such a
# leftover, and we stop it. One whose script still runs is a second run at the same time.
stop_stale_jackd() {
    local pid parent
    for pid in $(pgrep -x jackd); do
        tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "-n $JACK_DEFAULT_SERVER " || continue
        parent=$(ps -o ppid= -p "$pid" | tr -d ' ')
        tr '\0' ' ' <"/proc/$parent/cmdline" 2>/dev/null | grep -q '_test\.sh' && continue
        echo "stopping the JACK server $pid left running by an interrupted run of this test"
        kill -TERM "$pid" 2>/dev/null || true
        local deadline=$((SECONDS + 30))
        while [ -e "/proc/$pid" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
        [ -e "/proc/$pid" ] && kill -KILL "$pid" 2>/dev/null
    done
    return 0
}

jackd_is_up() {
    running "$jackd_pid" || fail "jackd exited at start-up: $(cat "$work/jackd.log")"
    jack_server_running
}

jack_server_running() {
    [ "$(jack_tool jack_wait -c 2>/dev/null)" = running ]
}

# What the server maps from /dev/shm, with inode numbers, so that a segment freed by us and
# created again by another server under the same name does not count as ours.
record_jack_segments() {
    { [ -n "$jackd_pid" ] && running "$jackd_pid"; } || return 0
    local segment inode
    for segment in $(grep -o '/dev/shm/jack-[0-9]*-[0-9]*' "/proc/$jackd_pid/maps" 2>/dev/null | sort -u); do
        # A segment still mapped but already removed is not the server's to leave behind.
        inode=$(stat -c %i "$segment" 2>/dev/null) || continue
        jack_segments+="$segment:$inode "
    done
}

jack_leftovers() { # lists what our server left in /dev/shm
    local server=$JACK_DEFAULT_SERVER uid entry
    uid=$(id -u)
    ls -d /dev/shm/jack_sem."${uid}_${server}"_* /dev/shm/jack_"${server}"_* 2>/dev/null || true
    if grep -aqF "jack-$uid:$server:" /dev/shm/jack-shm-registry 2>/dev/null; then
        echo "the server's entry in /dev/shm/jack-shm-registry"
    fi
    for entry in $jack_segments; do
        [ "$(stat -c %i "${entry%%:*}" 2>/dev/null)" = "${entry##*:}" ] && echo "${entry%%:*}"
    done
    return 0
}

# A virtual display of our own. Xvfb takes its number atomically (its lock file) and fails at
# once when the number is taken, so we try numbers in turn from one derived from the work
# folder, far above the low numbers: JUCE connects to :0 when DISPLAY is unset, and a display
# there would draw in every such process on the machine, which then dies when we stop it.
# -displayfd tells us when the server is ready.
start_xvfb() { # screen geometry, e.g. 1024x900x24
    local first n
    first=$((1000 + 16#$(printf '%s' "$work" | md5sum | cut -c1-4) % 1000))
    for ((n = first; n < first + 100; ++n)); do
        rm -f "$work/display"
        Xvfb ":$n" -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
        xvfb_pid=$!
        track "$xvfb_pid" Xvfb
        wait_until 60 "Xvfb to start on :$n" xvfb_settled
        if running "$xvfb_pid"; then
            DISPLAY=":$n"
            export DISPLAY
            return 0
        fi
        wait "$xvfb_pid" 2>/dev/null || true
        untrack "$xvfb_pid"
        grep -q "already running\|already active\|Cannot establish any listening sockets" "$work/xvfb.log" \
            || fail "Xvfb exited at start-up: $(cat "$work/xvfb.log")"
    done
    fail "no free display from :$first to :$((first + 99))"
}

xvfb_settled() { # ready, or gone
    ! running "$xvfb_pid" || grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null
}

stop_session() {
    local started=("${!session_pids[@]}") k i
    for ((k = ${#started[@]} - 1; k >= 0; --k)); do
        i=${started[$k]}
        [ "${session_pids[$i]}" = "$jackd_pid" ] && record_jack_segments
        stop_process "${session_pids[$i]}" "${session_names[$i]}"
    done
}

session_exit() {
    local status=$? left
    set +e
    exec 3>&-
    stop_session
    if [ -n "$jackd_pid" ]; then
        left=$(jack_leftovers)
        if [ -n "$left" ]; then
            echo "FAIL: the JACK server left this behind in /dev/shm:"
            echo "$left"
            status=1
        fi
    fi
    exit "$status"
}
# The standalone under test is `$app`; each start has a name, which its log
# ($work/app-NAME.log) and its screenshots carry.

# A window that comes or goes while xwd walks the tree fails the shot; that counts as "not yet".
screenshot() { # name: the whole screen as $work/NAME.png
    xwd -root -silent 2>/dev/null | convert xwd:- "$work/$1.png" 2>/dev/null
}

# The red header band is on screen: `face_pixels` of its colour (the face at its designed size
# has about 40000; a test of a smaller face sets fewer).
face_painted() {
    running "$app_pid" || fail "the application exited at start-up: $(cat "$work/app-$app_name.log")"
    screenshot "$app_name" || return 1
    [ "$(count_colour "$work/$app_name.png" "#b62d26")" -gt "${face_pixels:-30000}" ]
}

start_app() { # name, [arguments]: starts the application and waits until its face shows
    app_name=$1
    shift
    "$app" "$@" >"$work/app-$app_name.log" 2>&1 &
    app_pid=$!
    track "$app_pid" "the application"
    wait_until 60 "the pedal face of the application ($app_name) to be painted" face_painted
}

# The standalone's window as it is now (JUCE may replace the one first found by the same name):
# sets `geometry` to xdotool's shell description of it.
window_geometry() {
    local found
    for found in $(xdotool search --onlyvisible --name '^Ombrelo$' 2>/dev/null); do
        geometry=$(xdotool getwindowgeometry --shell "$found" 2>/dev/null) && return 0
    done
    return 1
}

# The application's window inside the screen of screen_width x screen_height; sets WIDTH,
# HEIGHT, X and Y.
check_window_fits() { # what
    # shellcheck disable=SC2034 # set by the eval below
    local geometry SCREEN WINDOW
    wait_until 30 "the application's window ($1)" window_geometry
    eval "$geometry"
    echo "$1: window ${WIDTH} x ${HEIGHT} at ${X},${Y}"
    {
        [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$screen_width" ] && [ $((Y + HEIGHT)) -le "$screen_height" ]
    } || fail "$1: the window (${WIDTH} x ${HEIGHT} at ${X},${Y}) does not fit the ${screen_width} x ${screen_height} screen"
}

app_gone() { ! running "$app_pid"; }

# Quits the application started as $app_pid as a player does: the window draws its own title
# bar, and the close button is its rightmost button.
quit_through_close_button() {
    # shellcheck disable=SC2034 # set by the eval below
    local X Y WIDTH HEIGHT SCREEN WINDOW geometry
    wait_until 60 "the application's window to click its close button" window_geometry
    eval "$geometry"
    xdotool mousemove --sync $((X + WIDTH - 14)) $((Y + 12)) click 1
    wait_until 60 "the application to quit from its close button" app_gone
    stop_process "$app_pid" "the application"
}

# The standalone's settings file with its audio device on this test's JACK server and nothing
# else, so the pedal starts at its defaults. "hear" also turns the wrapper's feedback mute off;
# without it the input stays muted and the banner shows.
# The device names may be given (as "" after JACK was picked while its server was down).
write_jack_settings() { # file [hear] [device name]
    local mute="" device=${3-system}
    [ "${2:-}" = hear ] && mute='  <VALUE name="shouldMuteInput" val="0"/>'
    cat >"$1" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="$device" audioInputDeviceName="$device"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
$mute
</PROPERTIES>
XML
}

# The application's JACK ports are connected to the system ports, as JUCE's JACK device does
# when it opens; $work/ports holds what jack_lsp saw.
app_ports_connected() {
    jack_tool jack_lsp -c >"$work/ports" 2>/dev/null || return 1
    grep -A1 '^Ombrelo:in_2$' "$work/ports" | grep -q '^ *system:capture_2$' \
        && grep -A1 '^Ombrelo:out_2$' "$work/ports" | grep -q '^ *system:playback_2$'
}

# The application's notice bars (above the editor, for what the player should know), and where
# they are in a screenshot: "width height left top".
readonly notice_colour="#f6d0c4"
notice_box() { # screenshot name
    convert "$work/$1.png" -alpha off -fill black +opaque "$notice_colour" -fill white -opaque "$notice_colour" \
        -trim -format "%w %h %X %Y\n" info: | tr -d '+'
}

count_colour() { # image, colour: how many pixels have exactly that colour
    convert "$1" -alpha off -fill black +opaque "$2" -fill white -opaque "$2" -format "%[fx:round(mean*w*h)]" info:
}

trap session_exit EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Ardour keeps its configuration, its plug-in caches and its scan log in the home and XDG
# folders, and finds plug-ins through them and the plug-in paths: a test's own, under $work.
own_ardour_home() {
    export HOME="$work/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
    export TMPDIR="$work/tmp"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$TMPDIR"
    unset LV2_PATH VST3_PATH
}

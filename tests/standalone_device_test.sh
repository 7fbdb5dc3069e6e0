#!/usr/bin/env bash
# The JACK server goes away while the standalone plays (stopped, or ended by a signal): the
# window says "No audio device is open" within moments rather than look as if it played, and
# still fits the small screen with the bar; when the server is back the application opens its
# devices again by itself, its ports connected as at the start, and the bar goes. The saved
# setup still names the devices afterwards.
set -euo pipefail

app=$1 work=$2
screen_width=1366 screen_height=768

# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"
fresh_home
start_xvfb "${screen_width}x${screen_height}x24"
start_jackd device
write_jack_settings "$settings" hear

face_pixels=10000
notice_shown() { screenshot device && [ "$(count_colour "$work/device.png" "$notice_colour")" -gt 5000 ]; }
notice_gone() { screenshot device && [ "$(count_colour "$work/device.png" "$notice_colour")" -eq 0 ]; }
jackd_gone() { ! running "$jackd_pid"; }


now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

start_app playing
wait_until 60 "the application's JACK ports to connect to the system ports" app_ports_connected
notice_gone || fail "a notice shows although the device is open"

# The server ends as a shutdown or a closed terminal ends it; started again under its name.
for signal in TERM INT HUP; do
    record_jack_segments
    stopped_at=$(now_ms)
    kill "-$signal" "$jackd_pid"
    wait_until 30 "jackd to end on SIG$signal" jackd_gone
    wait "$jackd_pid" 2>/dev/null || true
    untrack "$jackd_pid"
    running "$app_pid" || fail "the application ended with the JACK server (SIG$signal): $(tail -n 5 "$work/app-playing.log")"
    wait_until 10 "the 'No audio device is open' bar once the server ended (SIG$signal)" notice_shown
    echo "SIG$signal: the bar shows $(($(now_ms) - stopped_at)) ms after the signal"
    check_window_fits "with the bar (SIG$signal)"

    start_jackd device
    wait_until 30 "the application's ports to connect again once the server is back (SIG$signal)" app_ports_connected
    wait_until 10 "the bar to go once the device is open again (SIG$signal)" notice_gone
    check_window_fits "without the bar (SIG$signal)"
    echo "SIG$signal: the ports are back and connected, the bar gone"
done

quit_through_close_button
{ grep -q 'audioOutputDeviceName="system"' "$settings" && grep -q 'deviceType="JACK"' "$settings"; } \
    || fail "the saved setup no longer names the JACK devices: $(grep DEVICESETUP "$settings")"
echo "standalone device: all checks passed"

#!/usr/bin/env bash
# The LV2 in headless hosts, as a render host or a server runs it: lv2file renders a file, and
# a lilv host of ours holds 100 instances in one process, each of which plays. With DISPLAY
# unset, naming a display that does not exist, and naming one that runs, the plug-in opens no
# display (no connection to an X socket, no X library loaded: strace sees every connect and
# every file opened) and starts no thread (the host's process has only its own while it holds
# the instances; on JUCE 8 two more, see below). Only the editor, when a host opens one,
# touches a display.
#
#   lv2_headless_test.sh BUNDLE_DIR HOST WORK URI JUCE_MAJOR [EMULATOR LV2FILE LIBRARIES]
#
# A cross build's plug-in (a board's) is tried in its own architecture's hosts under the
# emulator: its own lilv host, and lv2file from LV2FILE with its libraries in LIBRARIES. The
# emulator traces it itself (strace would only see the emulator), naming no socket addresses:
# there, no socket at all may be opened.
set -euo pipefail

bundle_dir=$(cd "$1" && pwd) host=$2 work=$3 uri=$4 juce_major=$5
emulator=() lv2file=lv2file libraries=""
if [ $# -gt 5 ]; then
    read -ra emulator <<<"$6"
    lv2file=$7 libraries=$8
fi
rm -rf "$work"
mkdir -p "$work"
export LV2_PATH="$bundle_dir"
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"

if [ ${#emulator[@]} -eq 0 ]; then
    command -v strace >/dev/null || fail "strace is missing (bash scripts/setup.sh test installs it)"
fi
# JUCE 8 runs its timers on a thread from the first timer on (every instance's parameter tree
# has one), and the plug-in reads what they post on one more; JUCE 7 runs neither without an
# editor. Either way the number does not grow with the instances.
plugin_threads=0
[ "$juce_major" -ge 8 ] && plugin_threads=2
# The emulator runs one thread of its own beside the program's.
[ ${#emulator[@]} -gt 0 ] && plugin_threads=$((plugin_threads + 1))
sox -n -r 48000 -c 2 -b 16 "$work/in.wav" synth 2 pluck A2

# What a trace shows of a display: a connection to an X server's socket (a file or an abstract
# one under /tmp/.X11-unix, or TCP port 6000 and up), or Xlib or xcb loaded.
no_display_touched() { # trace file, what ran
    local touched
    local pattern='connect\(.*(X11-unix|htons\(60[0-9][0-9]\))|open.*/lib(X11|xcb)[^/]*\.so'
    [ ${#emulator[@]} -eq 0 ] || pattern='socket\(|open.*/lib(X11|xcb)[^/]*\.so'
    grep -q 'open.*/Ombrelo\.so"' "$1" || fail "the trace of $2 shows no plug-in opened: it saw nothing"
    touched=$(grep -E "$pattern" "$1" || true)
    [ -z "$touched" ] || fail "$2 touched a display (DISPLAY=${DISPLAY-unset}):"$'\n'"$touched"
}

strace_host() { # trace file, then the command
    local trace=$1
    shift
    if [ ${#emulator[@]} -gt 0 ]; then
        "${emulator[@]}" -strace -D "$trace" -E LD_LIBRARY_PATH="$libraries" "$@"
    else
        strace -f -qq -e trace=connect,openat,open -o "$trace" "$@"
    fi
}

held_ready() {
    running "$strace_pid" || fail "the host exited before it held its instances: $(cat "$work/host.log")"
    grep -q '^ready ' "$work/host.log"
}

host_gone() { ! running "$strace_pid"; }

check_headless() { # the case's name
    local name=$1 pid threads

    strace_host "$work/$name-lv2file.trace" "$lv2file" -i "$work/in.wav" -o "$work/$name-out.wav" "$uri" >"$work/$name-lv2file.log" 2>&1 \
        || fail "lv2file failed (DISPLAY=${DISPLAY-unset}): $(cat "$work/$name-lv2file.log")"
    no_display_touched "$work/$name-lv2file.trace" lv2file

    # 100 instances held in one process, until we close its input.
    rm -f "$work/hold"
    mkfifo "$work/hold"
    strace_host "$work/$name-host.trace" "$host" "$uri" 100 20 --hold <"$work/hold" >"$work/host.log" 2>&1 &
    strace_pid=$!
    track "$strace_pid" "the traced host"
    exec 4>"$work/hold"
    wait_until 120 "the host to hold its 100 instances (DISPLAY=${DISPLAY-unset})" held_ready
    pid=$(awk '/^ready /{ print $2 }' "$work/host.log")
    track "$pid" "the host"
    threads=$(cat /proc/"$pid"/task/*/comm)
    [ "$(wc -l <<<"$threads")" -eq $((1 + plugin_threads)) ] \
        || fail "with 100 instances the host runs these threads, not its own and $plugin_threads more (DISPLAY=${DISPLAY-unset}):"$'\n'"$threads"
    exec 4>&-
    wait_until 120 "the host to free its instances and exit" host_gone
    untrack "$pid"
    untrack "$strace_pid"
    wait "$strace_pid" || fail "the host failed (DISPLAY=${DISPLAY-unset}): $(cat "$work/host.log")"
    no_display_touched "$work/$name-host.trace" "the host with 100 instances"
    echo "$name: $(grep '^threads' "$work/host.log")"
}

unset DISPLAY
check_headless no-display

# A display number nobody serves: neither its socket nor its lock file exists.
for ((n = 1000 + 16#$(printf '%s' "$work" | md5sum | cut -c1-4) % 1000; ; ++n)); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
export DISPLAY=":$n"
check_headless missing-display

# A display that runs: the plug-in keeps off it all the same.
start_xvfb 640x480x24
check_headless running-display

echo "headless LV2 hosts: all checks passed"

# shellcheck shell=bash
# Sourced after tests/session.sh by the tests that run Windows programs: Wine in a prefix of the
# test's own under $work, with a server of its own started here. At exit, pass or fail, every
# process of that prefix (the test's programs and Wine's own services) is stopped by pid and
# waited for, then the server, then what session.sh started (the display).
# shellcheck disable=SC2154

wine_loader=${OMBRELO_WINE:-/usr/lib/wine/wine64}
wine_server=${OMBRELO_WINESERVER:-/usr/lib/wine/wineserver64}
wineserver_pid=""

start_wine() {
    [ -x "$wine_loader" ] || fail "no Wine at $wine_loader (bash scripts/setup.sh windows installs wine64)"
    export WINEPREFIX="$work/wine" WINEARCH=win64 WINESERVER="$wine_server"
    export WINEDEBUG=${WINEDEBUG:--all}
    # Nothing here needs .NET or a browser, so Wine is not to offer to install them, nor to
    # write menu entries into the home folder.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    mkdir -p "$WINEPREFIX"
    "$wine_server" --foreground --persistent >"$work/wineserver.log" 2>&1 &
    wineserver_pid=$!
    track "$wineserver_pid" wineserver
    wine_run_logged wineboot wineboot --init || fail "Wine could not make its prefix: $(tail -n 20 "$work/wine-wineboot.log")"
}

# Runs a Windows program to its end, its output in $work/wine-NAME.log; its exit status.
wine_run_logged() { # name, program, [arguments]
    local name=$1 pid status=0
    shift
    "$wine_loader" "$@" >"$work/wine-$name.log" 2>&1 &
    pid=$!
    track "$pid" "$name"
    wait "$pid" || status=$?
    untrack "$pid"
    return "$status"
}

# A Unix path as the Windows programs see it: Wine's Z: drive is the root folder.
windows_path() { # path
    local path
    path=$(realpath -m "$1")
    printf 'Z:%s' "${path//\//\\}"
}

# The prefix's processes, as the pids whose environment names it (the server aside).
wine_processes() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$pid" = "$wineserver_pid" ] && continue
        { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
    done
    return 0
}

stop_wine() {
    local pid
    [ -n "$wineserver_pid" ] || return 0
    for pid in $(wine_processes); do
        stop_process "$pid" "a Wine process"
    done
    # Not our children: they are waited for until they are gone.
    wait_until 60 "Wine's processes to end" test -z "$(wine_processes)"
    stop_process "$wineserver_pid" wineserver
    wineserver_pid=""
}

wine_exit() {
    local status=$?
    set +e
    stop_wine
    (exit "$status")
    session_exit
}
trap wine_exit EXIT

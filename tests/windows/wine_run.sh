#!/usr/bin/env bash
# Runs a Windows program under Wine, on a virtual display, in a Wine prefix of its own under
# WORK; its exit status is the program's. The display, Wine's server and every Wine process are
# stopped and waited for afterwards. The screen is large (OMBRELO_WINE_SCREEN), as having no
# screen at all is on Linux, where the unit tests run without one: the editor's own sizes are
# never cut down to fit it.
#   wine_run.sh WORK PROGRAM [ARGUMENTS]
set -euo pipefail
work=$1
shift
rm -rf "$work"
mkdir -p "$work"
# shellcheck source=../session.sh
source "$(dirname "$0")/../session.sh"
# shellcheck source=wine_session.sh
source "$(dirname "$0")/wine_session.sh"
start_xvfb "${OMBRELO_WINE_SCREEN:-3200x2400x24}"
start_wine
status=0
"$wine_loader" "$@" &
program=$!
track "$program" "$(basename "$1")"
wait "$program" || status=$?
untrack "$program"
exit "$status"

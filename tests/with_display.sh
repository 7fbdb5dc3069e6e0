#!/usr/bin/env bash
# Runs a command under a virtual display of its own, and stops and waits for the display
# afterwards.
set -euo pipefail
work=$(mktemp -d)
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"
trap 'status=$?; set +e; stop_session; rm -rf "$work"; exit "$status"' EXIT
start_xvfb 1280x1024x24
"$@"

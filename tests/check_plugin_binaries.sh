#!/usr/bin/env bash
# Fails when a plug-in binary has a symbol that no library resolves: a host would refuse it.
set -euo pipefail
status=0
for binary in "$@"; do
    if [ ! -f "$binary" ]; then
        echo "missing: $binary"
        status=1
        continue
    fi
    # ldd fails on what is no shared object at all (a truncated or foreign file), which no host loads.
    if ! report=$(ldd -r "$binary" 2>&1); then
        echo "$report"
        echo "not a loadable binary: $binary"
        status=1
        continue
    fi
    if echo "$report" | grep -E "undefined symbol|not found"; then
        echo "unresolved symbols in $binary"
        status=1
    else
        echo "ok: $binary"
    fi
done
exit $status

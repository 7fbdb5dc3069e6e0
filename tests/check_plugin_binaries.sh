#!/usr/bin/env bash
# Fails when a plug-in binary has a symbol that no library resolves: a host would refuse it.
set -u
status=0
for binary in "$@"; do
    if [ ! -f "$binary" ]; then
        echo "missing: $binary"
        status=1
        continue
    fi
    report=$(ldd -r "$binary" 2>&1)
    if echo "$report" | grep -E "undefined symbol|not found"; then
        echo "unresolved symbols in $binary"
        status=1
    else
        echo "ok: $binary"
    fi
done
exit $status

#!/usr/bin/env bash
# Fails when a plug-in binary has a symbol that no library resolves: a host would refuse it.
#
#   check_plugin_binaries.sh [--emulator COMMAND --loader LOADER] BINARY...
#
# The dynamic loader lists what it would load and binds every symbol now, as ldd -r has it do.
# A binary of another architecture (a cross build's) is checked by its own loader under the
# emulator: the build machine's ldd only says it is "not a dynamic executable", which is no
# verdict, and is taken as a failure here.
set -euo pipefail
emulator=() loader=""
while [ $# -gt 0 ]; do
    case "$1" in
        --emulator)
            read -ra emulator <<<"$2"
            shift 2
            ;;
        --loader)
            loader=$2
            shift 2
            ;;
        *) break ;;
    esac
done
if [ ${#emulator[@]} -gt 0 ] && [ -z "$loader" ]; then
    echo "--emulator needs --loader: the dynamic loader of the binaries' architecture" >&2
    exit 2
fi

resolve() { # the binary
    if [ ${#emulator[@]} -gt 0 ]; then
        "${emulator[@]}" -E LD_TRACE_LOADED_OBJECTS=1 -E LD_WARN=yes -E LD_BIND_NOW=1 "$loader" "$1" 2>&1
    else
        ldd -r "$1" 2>&1
    fi
}

status=0
for binary in "$@"; do
    if [ ! -f "$binary" ]; then
        echo "missing: $binary"
        status=1
        continue
    fi
    # The loader fails on what is no shared object at all (a truncated or foreign file), which no
    # host loads.
    if ! report=$(resolve "$binary") || grep -q "not a dynamic executable" <<<"$report"; then
        echo "$report"
        echo "not a loadable binary: $binary"
        status=1
        continue
    fi
    if grep -E "undefined symbol|not found" <<<"$report"; then
        echo "unresolved symbols in $binary"
        status=1
    else
        echo "ok: $binary"
    fi
done
exit $status

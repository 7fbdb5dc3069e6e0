#!/usr/bin/env bash
# The Windows VST3, loaded under Wine by a host of ours built for Windows, must play exactly
# the samples the Linux VST3 plays in the same host built for Linux: the factory programs, knob
# settings, the footswitch and the host's bypass, on a sine and on plucked strings
# (tests/Vst3Render.cpp). Any bit that differs is a sound that differs between the two.
#   vst3_bits_test.sh WINDOWS-RENDER WINDOWS-BUNDLE LINUX-RENDER LINUX-BUNDLE WORK
set -euo pipefail
windows_render=$(realpath "$1") windows_bundle=$(realpath "$2") linux_render=$(realpath -m "$3") linux_bundle=$(realpath -m "$4") work=$5
rm -rf "$work"
mkdir -p "$work"
for needed in "$linux_render" "$linux_bundle"; do
    [ -e "$needed" ] || {
        echo "FAIL: $needed is not built: the Linux VST3 and its renderer come from the Linux build (make test-windows builds them)"
        exit 1
    }
done
# shellcheck source=../session.sh
source "$(dirname "$0")/../session.sh"
# shellcheck source=wine_session.sh
source "$(dirname "$0")/wine_session.sh"
start_xvfb 1280x1024x24

"$linux_render" "$linux_bundle" "$work/linux" >"$work/linux.log" 2>&1 \
    || fail "the Linux VST3 did not render: $(cat "$work/linux.log")"
start_wine
# Windows hosts look inside the bundle for the plug-in's binary where Windows hosts expect it;
# JUCE 7's host is given that binary itself.
windows_binary="$windows_bundle/Contents/x86_64-win/Ombrelo.vst3"
[ -f "$windows_binary" ] || fail "the bundle has no Contents/x86_64-win/Ombrelo.vst3: $(find "$windows_bundle")"
(cd "$work" && wine_run_logged render "$windows_render" "$(windows_path "$windows_binary")" windows) \
    || fail "the Windows VST3 did not render under Wine: $(tail -n 20 "$work/wine-render.log")"

# Each case must have been heard: a setting that played as another one would compare nothing
# new.
for input in sine plucked; do
    rendered=$(find "$work/linux" -name "*-$input.f32" | wc -l)
    distinct=$(md5sum "$work"/linux/*-"$input".f32 | cut -d' ' -f1 | sort -u | wc -l)
    [ "$distinct" -eq "$rendered" ] || fail "on the $input, only $distinct of the $rendered settings play differently from each other"
done

cases=0 same=0
for linux in "$work"/linux/*.f32; do
    name=$(basename "$linux" .f32)
    cases=$((cases + 1))
    windows="$work/windows/$name.f32"
    if [ ! -f "$windows" ]; then
        echo "$name: not rendered on Windows"
    elif difference=$(cmp "$linux" "$windows" 2>&1); then
        same=$((same + 1))
    else
        echo "$name: $difference (sample $((($(echo "$difference" | sed -n "s/.*byte \([0-9]*\).*/\1/p") - 1) / 4)))"
    fi
done
echo "$same of $cases cases equal to the bit"
[ "$cases" -ge 18 ] || fail "only $cases cases were rendered on Linux"
[ "$same" -eq "$cases" ] || fail "the Windows VST3 sounds different from the Linux VST3"

#!/usr/bin/env bash
# The tarball for a board holds, under one folder, the aarch64 LV2 bundle with its description,
# the aarch64 renderer, its manual page, the text for the board and the licence: nothing
# missing, nothing of the build machine's architecture.
set -euo pipefail
tarball=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }

[ -f "$tarball" ] || fail "no tarball at $tarball"
top=$(basename "$tarball" .tar.gz)
tar -xzf "$tarball" -C "$work"
[ "$(ls "$work")" = "$top" ] || fail "the tarball does not unpack into one folder $top: $(ls "$work")"
for entry in Ombrelo.lv2/Ombrelo.so Ombrelo.lv2/manifest.ttl Ombrelo.lv2/ombrelo.ttl ombrelo-render ombrelo-render.1.gz README.txt LICENSE; do
    [ -f "$work/$top/$entry" ] || fail "the tarball has no $entry"
done
for binary in Ombrelo.lv2/Ombrelo.so ombrelo-render; do
    what=$(file -b "$work/$top/$binary")
    grep -q 'ARM aarch64' <<<"$what" || fail "$binary is not an aarch64 binary: $what"
done
[ -x "$work/$top/ombrelo-render" ] || fail "ombrelo-render is not executable"
grep -q 'ombrelo-render' <(zcat "$work/$top/ombrelo-render.1.gz") || fail "the manual page does not name the renderer"
grep -q 'cp -r Ombrelo.lv2' "$work/$top/README.txt" || fail "the text for the board does not say where the bundle goes"
grep -q 'No screen needed' "$work/$top/README.txt" || fail "the text for the board does not say the plug-in needs no display"
echo "the board's tarball: all checks passed"

#!/usr/bin/env bash
# The LV2 bundle's description checked against the vocabulary LV2 itself publishes, as
# lv2_validate does it: every class and property we use exists, is used on the right kind of
# subject and, where it is ours, is declared and labelled. Any error fails.
set -euo pipefail
bundle=$1
report=$(lv2_validate "$bundle/manifest.ttl" "$bundle/ombrelo.ttl" 2>&1) && status=0 || status=$?
if [ "$status" -ne 0 ] || ! grep -q "^Found 0 errors" <<<"$report"; then
    echo "$report"
    echo "FAIL: lv2_validate reports errors in the bundle (status $status)"
    exit 1
fi
echo "lv2_validate: $(grep "^Found" <<<"$report")"

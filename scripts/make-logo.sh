#!/usr/bin/env bash
# Draws resources/ombreloLogo.png: the name in large lettering under an umbrella canopy, on a
# transparent 1920 x 819 canvas, in 8-bit RGBA. Uses only DejaVu Sans Bold (Debian's
# fonts-dejavu-core, freely licensed) and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."

font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
ink="#1c1a1f"
out=resources/ombreloLogo.png

# The canopy: a dome closed by four scallops, with a small tip on top.
canopy="M 600,330 A 360,250 0 0 1 1320,330 A 90,40 0 0 0 1140,330 A 90,40 0 0 0 960,330 A 90,40 0 0 0 780,330 A 90,40 0 0 0 600,330 Z"

convert -size 1920x819 xc:none \
    -fill "$ink" -stroke none \
    -draw "path '$canopy'" \
    -draw "rectangle 952,50 968,90" \
    -font "$font" -pointsize 250 -kerning 18 \
    -gravity north -annotate +0+420 "OMBRELO" \
    -define png:color-type=6 -define png:bit-depth=8 \
    "PNG32:$out"

identify "$out"

#!/usr/bin/env bash
# The application icon at each size: the logo, trimmed and centred on a rounded tile in the
# colour of the pedal's face, so the icon looks like the pedal in the menu. The logo is much
# wider than tall, so it is padded onto the square, never stretched; the light tile keeps its
# dark ink visible on dark panels as well as light ones.
#
#   make-icons.sh LOGO OUT_DIR ICON_NAME SIZE...   writes OUT_DIR/<N>x<N>/apps/ICON_NAME.png
set -euo pipefail
logo=$1 out=$2 name=$3
shift 3

face="#c7c7c1"     # Palette::face in the editor
outline="#18171a"  # Palette::panelOutline

# Drawn once large, then scaled down, so every size has the same proportions. The tile leaves
# a 4 % margin, as freedesktop icon themes do, and the logo fills 84 % of the tile's width.
mkdir -p "$out"
master="$out/master.png"
convert -size 1024x1024 xc:none \
    -fill "$face" -stroke "$outline" -strokewidth 16 \
    -draw "roundrectangle 40,40 983,983 150,150" \
    \( "$logo" -trim +repage -resize 800x800 \) \
    -gravity center -composite \
    PNG32:"$master"

# No time stamps in the files, so two builds give the same icons.
for size in "$@"; do
    mkdir -p "$out/${size}x${size}/apps"
    convert "$master" -resize "${size}x${size}" -strip \
        -define png:exclude-chunk=date,time \
        PNG32:"$out/${size}x${size}/apps/$name.png"
done
rm -f "$master"

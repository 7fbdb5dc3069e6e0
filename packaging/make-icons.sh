#!/usr/bin/env bash
# The application icon at each size. Menus and panels show it small (16 to 48 px), where a
# word mark cannot be read: there it is a simple mark of the pedal seen from above (the red
# header band, one big black knob with its light pointer, on the grey face). From 64 px up it
# is the logo on a rounded tile of the face's colour, so the icon looks like the pedal in a
# launcher. The logo is much wider than tall, so it is padded onto the square, never stretched;
# the light tile keeps its dark ink visible on dark panels as well as light ones.
#
#   make-icons.sh LOGO OUT_DIR ICON_NAME SIZE...   writes OUT_DIR/<N>x<N>/apps/ICON_NAME.png
set -euo pipefail
logo=$1 out=$2 name=$3
shift 3

face="#c7c7c1"     # Palette::face in the editor
header="#b62d26"   # Palette::header
outline="#18171a"  # Palette::panelOutline
knob="#1d1c1f"     # between the knob body's two shades
pointer="#ffedca"  # Palette::knobPointer

# The largest size that gets the small mark.
small_limit=48

# No time stamps in the files, so two builds give the same icons.
#   write_png INPUT OUTPUT [OPTION...]
write_png() { convert "$1" "${@:3}" -strip -define png:exclude-chunk=date,time PNG32:"$2"; }

# The small mark is laid out on a 16-unit grid and drawn at eight times the size, then
# averaged down by whole 8 x 8 blocks, so its edges fall on pixel boundaries at 16, 24, 32
# and 48 px instead of blurring across two.
small_mark() {
    local size=$1 target=$2
    local s
    s=$(awk -v n="$size" 'BEGIN { print n * 8 / 16 }')
    u() { awk -v s="$s" -v v="$1" 'BEGIN { printf "%.2f", v * s }'; }
    local big=$((size * 8))
    convert -size "${big}x${big}" xc:none \
        -fill "$face" -stroke none -draw "roundrectangle $(u 0.5),$(u 0.5) $(u 15.5),$(u 15.5) $(u 2.5),$(u 2.5)" \
        -fill "$header" -draw "roundrectangle $(u 1),$(u 1) $(u 15),$(u 8) $(u 2),$(u 2)" \
        -fill "$face" -draw "rectangle $(u 1),$(u 5) $(u 15),$(u 9)" \
        -fill "$knob" -draw "circle $(u 8),$(u 10.4) $(u 8),$(u 6.0)" \
        -stroke "$pointer" -strokewidth "$(u 2)" -draw "line $(u 8),$(u 10.4) $(u 10.6),$(u 7.8)" \
        -fill none -stroke "$outline" -strokewidth "$(u 1)" \
        -draw "roundrectangle $(u 0.5),$(u 0.5) $(u 15.5),$(u 15.5) $(u 2.5),$(u 2.5)" \
        -filter box -resize "${size}x${size}" \
        PNG32:"$target.tmp.png"
    write_png "$target.tmp.png" "$target"
    rm -f "$target.tmp.png"
}

# The large icon is drawn once, then scaled down, so every large size has the same
# proportions. The tile leaves a 4 % margin, as freedesktop icon themes do, and the logo fills
# 84 % of the tile's width.
mkdir -p "$out"
master="$out/master.png"
convert -size 1024x1024 xc:none \
    -fill "$face" -stroke "$outline" -strokewidth 16 \
    -draw "roundrectangle 40,40 983,983 150,150" \
    \( "$logo" -trim +repage -resize 800x800 \) \
    -gravity center -composite \
    PNG32:"$master"

for size in "$@"; do
    mkdir -p "$out/${size}x${size}/apps"
    target="$out/${size}x${size}/apps/$name.png"
    if [ "$size" -le "$small_limit" ]; then
        small_mark "$size" "$target"
    else
        write_png "$master" "$target" -resize "${size}x${size}"
    fi
done
rm -f "$master"

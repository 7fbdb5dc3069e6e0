#!/usr/bin/env bash
# Writes the renderer's reading seeds into fuzz/corpus/render_read/: a fiftieth of a second of
# stereo in every format the renderer reads, as the renderer's tests make their fixtures (sox and
# libsndfile's converter), plus the kinds of damage the tests refuse. Run it by hand when the
# formats read change, and commit the result.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus/render_read
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out"
rm -f "$out"/*

sox -n -r 48000 -c 2 -b 16 "$scratch/take.wav" synth 0.02 sine 196 vol 0.5
cp "$scratch/take.wav" "$out/take.wav"
for format in aiff caf au w64 flac ogg; do
    sox "$scratch/take.wav" "$out/take.$format"
done
for format in rf64 opus mp3 voc; do
    sndfile-convert "$scratch/take.wav" "$out/take.$format"
done
# Cut in half, and a recorder's unfinished AU: its data size never written (0).
head -c $(( $(stat -c %s "$out/take.wav") / 2 )) "$out/take.wav" > "$out/half.wav"
cp "$out/take.au" "$out/unfinished.au"
printf '\0\0\0\0' | dd of="$out/unfinished.au" bs=1 seek=8 conv=notrunc status=none
ls -l "$out"

# shellcheck shell=bash
# Shared by the tests of command-line LV2 hosts (lv2file, lv2proc): the plucked strings they
# render, and a check that a host's render equals ombrelo-render's with the same settings.
# The caller sets work (its folder), render (ombrelo-render) and host (the host's command),
# and defines fail.
# shellcheck disable=SC2154 # work, render and host are the caller's

make_plucked_inputs() {
    sox -n -r 48000 -c 2 -b 32 -e float "$work/stereo.wav" synth 1.5 pluck 220 pluck 330 gain -6
    sox "$work/stereo.wav" -c 1 "$work/mono.wav" remix 1
}

same_samples() { # two WAV files: equal to the bit, sample for sample
    sox -V1 "$1" -t f32 "$1.f32"
    sox -V1 "$2" -t f32 "$2.f32"
    cmp -s "$1.f32" "$2.f32"
}

# name, input, plug-in, the host's options, --, ombrelo-render's options. With
# host_must_be_quiet=1 anything the host prints is a failure.
check() {
    local name=$1 input=$2 plugin=$3 options=() tool=()
    shift 3
    while [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    shift
    tool=("$@")
    "$host" -i "$work/$input.wav" -o "$work/$name-$host.wav" "${options[@]}" "$plugin" >"$work/$name.log" 2>&1 ||
        fail "$host could not render $name: $(cat "$work/$name.log")"
    if [ "${host_must_be_quiet:-0}" = 1 ] && [ -s "$work/$name.log" ]; then
        fail "$host warned rendering $name: $(cat "$work/$name.log")"
    fi
    "$render" "$work/$input.wav" "$work/$name-render.wav" --bits 32f --quiet "${tool[@]}"
    same_samples "$work/$name-$host.wav" "$work/$name-render.wav" ||
        fail "$name: $host's output differs from ombrelo-render's"
    echo "$name: the same samples as ombrelo-render"
}

#!/usr/bin/env bash
# Installs the Debian packages Ombrelo needs, for as far as you want to go:
#
#   setup.sh run       building the pedal and playing it (`make run`)
#   setup.sh package   that, and making the menu icons, manual pages and the Debian package
#                      (`make install`, `make deb`)
#   setup.sh test      all of the above, and everything the tests and benchmarks use (`make test`)
#
# Without an argument, OMBRELO_SETUP chooses, and without that, `test`: everything.
# Safe to run again: packages already present are left alone and apt is not touched.
set -euo pipefail

level=${1:-${OMBRELO_SETUP:-test}}

# The compiler, JUCE and the libraries the plug-ins, the standalone and the renderer link;
# JACK's server to play through; a font for the editor's text on a bare system.
run_packages=(
    build-essential cmake pkg-config
    juce-modules-source juce-tools lv2-dev
    libasound2-dev libjack-jackd2-dev jackd2
    libfreetype-dev libfontconfig1-dev libgl-dev fonts-dejavu-core
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
    libpng-dev libjpeg-dev zlib1g-dev libflac-dev libogg-dev libvorbis-dev
    libsndfile1-dev libmpg123-dev
)

# The icons are drawn with ImageMagick, the renderer's manual page comes from help2man, and
# CPack's Debian package needs dpkg-shlibdeps and file.
package_packages=(
    imagemagick help2man dpkg-dev file
)

# GoogleTest and Google Benchmark; the hosts the plug-ins are tried in (jalv, lv2info,
# Ardour); lilv's headers and Calf's plug-ins, for the benchmark that hosts the LV2 beside
# Calf's Saturator; a virtual display and the tools the application tests drive it with;
# sox-made sounds and their checks; strace, which shows a headless host's plug-in keeps off
# every display; Debian's package checks; the formatter the sources keep to; clang and its
# libFuzzer for `make fuzz`.
test_packages=(
    googletest libgtest-dev libbenchmark-dev jalv lilv-utils lv2file lv2proc
    liblilv-dev calf-plugins
    xvfb x11-apps xauth xdotool sox
    inotify-tools
    ardour
    sndfile-programs time strace
    lintian desktop-file-utils man-db
    git clang-format
    clang libclang-rt-14-dev
)

case "$level" in
    run) packages=("${run_packages[@]}") ;;
    package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
    test) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
    *)
        echo "usage: $0 [run|package|test]   (or OMBRELO_SETUP=run|package|test)" >&2
        exit 2
        ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable realtime scheduling; answer for it.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

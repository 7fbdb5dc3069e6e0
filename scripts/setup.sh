#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Ombrelo needs.
# Safe to run again: packages already present are left alone and apt is not touched.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git clang-format
    juce-modules-source juce-tools lv2-dev
    libasound2-dev libjack-jackd2-dev jackd2
    libfreetype-dev libfontconfig1-dev libgl-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
    libpng-dev libjpeg-dev zlib1g-dev libflac-dev libogg-dev libvorbis-dev
    googletest libgtest-dev libbenchmark-dev jalv lilv-utils lv2file lv2proc
    xvfb x11-apps xauth xdotool imagemagick fonts-dejavu-core sox
    inotify-tools
    ardour
    libsndfile1-dev sndfile-programs time
    dpkg-dev file lintian desktop-file-utils help2man man-db
)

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

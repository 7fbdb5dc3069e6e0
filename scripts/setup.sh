#!/usr/bin/env bash
# Installs the Debian packages Ombrelo needs, for as far as you want to go:
#
#   setup.sh run       building the pedal and playing it (`make run`)
#   setup.sh package   that, and making the menu icons, manual pages and the Debian package
#                      (`make install`, `make deb`)
#   setup.sh test      all of the above, and everything the tests and benchmarks use (`make test`)
#   setup.sh arm64     the aarch64 cross build and its tests under qemu (`make arm64`,
#                      `make test-arm64`), beside everything `test` installs
#   setup.sh windows [FOLDER]
#                      the Windows cross-build and its tests under Wine (`make windows`,
#                      `make test-windows`), with the libraries built from Debian's sources into
#                      FOLDER (build-windows/libraries by default)
#
# Without an argument, OMBRELO_SETUP chooses, and without that, `test`: everything.
# Safe to run again: packages already present are left alone and apt is not touched.
set -euo pipefail

level=${1:-${OMBRELO_SETUP:-test}}

# --- Windows: MinGW-w64, Wine, and the libraries Debian has no MinGW build of -------------------
# MinGW-w64's compilers with POSIX threads (the C++ threads need them), its pkg-config, zlib for
# MinGW, wine64 to run the tests (no 32-bit Wine needed), a screen and its tools for the
# application's test, GoogleTest's sources, and dpkg-dev for apt-get source.
windows_packages=(
    cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
    libz-mingw-w64-dev wine64 juce-modules-source juce-tools googletest dpkg-dev
    xvfb x11-apps xauth xdotool imagemagick
)
if [ "$level" = windows ]; then
    folder=${2:-build-windows/libraries}
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    missing=()
    for p in "${windows_packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    # libpng and libjpeg-turbo come from Debian's own source packages, so apt needs their list.
    sources_list=/etc/apt/sources.list.d/ombrelo-debian-sources.sources
    updated=false
    if ! grep -Eqs '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
        printf '%s\n' \
            "# Debian's source packages, which scripts/windows-libraries.sh builds for Windows." \
            "Types: deb-src" \
            "URIs: http://deb.debian.org/debian" \
            "Suites: bookworm bookworm-updates" \
            "Components: main" \
            "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $sudo tee "$sources_list" >/dev/null
        $sudo apt-get update -q
        updated=true
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        $updated || $sudo apt-get update -q
        $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
    exec bash "$(dirname "$0")/windows-libraries.sh" "$folder"
fi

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

# The tests and benchmarks:
# - GoogleTest and Google Benchmark;
# - the hosts the plug-ins are tried in (jalv, lv2info, lv2file, lv2proc, Ardour), and sord's
#   validator behind lv2_validate;
# - lilv's headers and Calf's plug-ins, for the benchmark that hosts the LV2 beside Calf's
#   Saturator;
# - a virtual display and the tools the application tests drive it with, and nss_wrapper, a
#   password database of a test's own;
# - sox-made sounds and their checks, and Ogg Vorbis and Opus files made by their own encoders
#   (chained as `cat` chains them); strace, to see what a program opens, connects and syncs;
# - Debian's package checks; the formatter the sources keep to; clang and its libFuzzer.
test_packages=(
    googletest libgtest-dev libbenchmark-dev jalv lilv-utils lv2file lv2proc sordi
    liblilv-dev calf-plugins
    xvfb x11-apps xauth xdotool sox
    inotify-tools libnss-wrapper
    ardour
    sndfile-programs time vorbis-tools opus-tools strace
    lintian desktop-file-utils man-db
    git clang-format
    clang libclang-rt-14-dev
)

# The aarch64 cross build, for boards and pedalboards: Debian's cross compiler, qemu to run what
# it makes, and the arm64 twins of the libraries the LV2, the renderer and the tests link
# (multiarch, installed beside the amd64 ones). No arm64 JUCE: the amd64 modules are the same
# sources and juceaide runs natively. The arm64 hosts the tests play the LV2 in cannot sit beside
# their amd64 twins; tests/arm64/host_tools.sh unpacks them into the build folder instead.
arm64_packages=(
    crossbuild-essential-arm64 qemu-user
    lv2-dev:arm64
    libasound2-dev:arm64 libjack-jackd2-dev:arm64
    libfreetype-dev:arm64 libfontconfig1-dev:arm64 libgl-dev:arm64
    libx11-dev:arm64 libxext-dev:arm64 libxinerama-dev:arm64 libxrandr-dev:arm64
    libxcursor-dev:arm64 libxcomposite-dev:arm64
    libpng-dev:arm64 libjpeg-dev:arm64 zlib1g-dev:arm64 libflac-dev:arm64 libogg-dev:arm64
    libvorbis-dev:arm64 libsndfile1-dev:arm64 libmpg123-dev:arm64
    libgtest-dev:arm64 libbenchmark-dev:arm64 liblilv-dev:arm64
)

case "$level" in
    arm64) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}" "${arm64_packages[@]}") ;;
    run) packages=("${run_packages[@]}") ;;
    package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
    test) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
    *)
        echo "usage: $0 [run|package|test|arm64|windows]   (or OMBRELO_SETUP=run|package|test|arm64)" >&2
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

# The arm64 packages come from the same archive once dpkg takes the architecture, which the
# update below then reads.
if [ "$level" = arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable realtime scheduling; answer for it.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

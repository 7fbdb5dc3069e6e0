#!/usr/bin/env bash
# Builds the libraries the Windows build links that Debian does not package for MinGW (libpng and
# libjpeg-turbo, which JUCE's image formats read the logo with), from Debian's own source
# packages, into a folder of the build tree:
#
#   windows-libraries.sh FOLDER      the sources in FOLDER/sources, the result in FOLDER/prefix
#
# Safe to run again: a library already built for the same source version is left alone.
set -euo pipefail

folder=$(realpath -m "$1")
sources="$folder/sources"
prefix="$folder/prefix"
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$root/cmake/MinGW-w64.cmake"
mkdir -p "$sources" "$prefix"

# The source package's version as apt has it, so a Debian update rebuilds the library.
source_version() {
    apt-cache showsrc "$1" | awk '/^Version:/ { print $2; exit }'
}

# build NAME CMAKE-ARGS...: fetches, unpacks (with Debian's patches) and builds one package.
build() {
    local package=$1
    shift
    local version stamp
    version=$(source_version "$package")
    if [ -z "$version" ]; then
        echo "windows-libraries: apt knows no source package $package (is the deb-src line in place? scripts/setup.sh windows adds it)" >&2
        exit 1
    fi
    stamp="$prefix/.built-$package-$version"
    [ -f "$stamp" ] && return 0

    echo "Building $package $version for Windows from Debian's source package"
    rm -rf "${sources:?}/$package"
    mkdir -p "$sources/$package"
    (cd "$sources/$package" && apt-get source -q "$package=$version" >/dev/null)
    local tree
    tree=$(find "$sources/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    cmake -S "$tree" -B "$tree/build-windows" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DOMBRELO_WINDOWS_PREFIX="$prefix" "$@" >"$tree/configure.log"
    cmake --build "$tree/build-windows" --parallel "${JOBS:-2}" >"$tree/build.log"
    cmake --install "$tree/build-windows" >"$tree/install.log"
    echo "$tree" >"$stamp"
}

# Static libraries only, no programs or tests. libjpeg-turbo without its assembly (no NASM here):
# it only ever decodes small images.
build libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
build libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF

# JUCE's JPEG reader includes libjpeg's internal header too, and includes the library inside a
# namespace of its own, where it names jpeglibNamespace::boolean. libjpeg's Windows configuration
# leaves that type to the system's rpcndr.h once that header is in, which JUCE's is by then, so
# the namespace would have none: the type is declared whatever came first (the same unsigned
# char, so the library built above agrees with it).
jpeg_tree=$(cat "$prefix"/.built-libjpeg-turbo-*)
cp "$jpeg_tree/jpegint.h" "$prefix/include/"
sed -i '/#ifndef __RPCNDR_H__/{N;N;s/#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' "$prefix/include/jconfig.h"
grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h"

# The aarch64 build for boards and pedalboards (Raspberry Pi 4 and 5 and the like), made on an
# x86 Debian with Debian's cross compiler and the arm64 multiarch libraries that
# `scripts/setup.sh arm64` installs. `make arm64` uses it; see README.md.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries, their headers and CMake packages come from the arm64 multiarch folders; programs
# (juceaide, help2man, the shells the tests run) are the build machine's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the arm64 libraries")

# JUCE's modules are sources and the same on every architecture, and its helper juceaide runs on
# the build machine: the amd64 package's CMake files serve.
file(GLOB ombrelo_debian_juce LIST_DIRECTORIES true /usr/lib/x86_64-linux-gnu/cmake/JUCE-*)
if(ombrelo_debian_juce)
    list(GET ombrelo_debian_juce 0 ombrelo_debian_juce)
    set(JUCE_DIR "${ombrelo_debian_juce}" CACHE PATH "Debian's JUCE")
endif()

# What the build and the tests run of their own (the LV2 description's writer, the test
# discovery, the renderer) runs under qemu. Without -L: qemu then takes the arm64 loader and
# libraries that multiarch put under /lib and /usr/lib/aarch64-linux-gnu, which belong together.
# The cross toolchain's own folder holds a loader of another build of glibc, which, met with the
# multiarch libc, hangs the first thread a program starts.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# The arm64 dynamic loader, which the plug-in binaries' check runs under the emulator.
set(OMBRELO_TARGET_LOADER /lib/ld-linux-aarch64.so.1)

# Cross-building for 64-bit Windows on Debian with MinGW-w64 (the posix-thread compilers, which
# give the C++ standard library its threads), as `make windows` does:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake
# The libraries that Debian does not package for MinGW (libpng, libjpeg) are built from Debian's
# own sources by scripts/windows-libraries.sh into OMBRELO_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OMBRELO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OMBRELO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBRELO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${OMBRELO_MINGW}-windres)

# Passed on to try_compile's own projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRELO_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${OMBRELO_MINGW} ${OMBRELO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# MinGW's own pkg-config, which looks only at the Windows libraries; ours are found first.
set(PKG_CONFIG_EXECUTABLE ${OMBRELO_MINGW}-pkg-config CACHE FILEPATH "pkg-config for the Windows libraries")
if(OMBRELO_WINDOWS_PREFIX)
    set(ENV{PKG_CONFIG_PATH} "${OMBRELO_WINDOWS_PREFIX}/lib/pkgconfig")
endif()

# The binaries carry their own C and C++ runtimes and threads, so that they import only the
# system's DLLs: a plug-in folder or a download holds nothing but the plug-in or the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ombrelo_instrumentation: the instrumentation of a checked build, in one place. Every target
# that compiles code links it (the shared code passes it on to everything that links that), so
# that each object, the JUCE modules' included, is instrumented the same way.
#
# A sanitized build, e.g. -DOMBRELO_SANITIZERS=address,undefined (or thread), for the tests.
#
# The fuzzers (fuzz/) want clang's libFuzzer and a folder of their own, e.g.
#   cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOMBRELO_FUZZ=ON
# Everything in that folder carries the fuzzer's coverage instrumentation and AddressSanitizer
# with UndefinedBehaviorSanitizer; the fuzz executables themselves link libFuzzer's driver
# (ombrelo_add_fuzzer in fuzz/CMakeLists.txt).
add_library(ombrelo_instrumentation INTERFACE)

if(OMBRELO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "OMBRELO_FUZZ needs clang's libFuzzer: configure a folder of its own with "
            "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ (make fuzz does)")
    endif()
    if(OMBRELO_SANITIZERS)
        message(FATAL_ERROR "OMBRELO_FUZZ brings its own sanitizers (address,undefined); leave OMBRELO_SANITIZERS empty")
    endif()
    set(ombrelo_sanitizers address,undefined)
    target_compile_options(ombrelo_instrumentation INTERFACE -fsanitize=fuzzer-no-link)
else()
    set(ombrelo_sanitizers "${OMBRELO_SANITIZERS}")
endif()

if(ombrelo_sanitizers)
    target_compile_options(ombrelo_instrumentation INTERFACE
        -fsanitize=${ombrelo_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(ombrelo_instrumentation INTERFACE -fsanitize=${ombrelo_sanitizers})
    if(ombrelo_sanitizers MATCHES "undefined")
        # JUCE's FLAC decoder shifts negative samples left (juce_FlacAudioFormat.cpp), which
        # the renderer's tests reach; our own code does no signed shifts.
        target_compile_options(ombrelo_instrumentation INTERFACE -fno-sanitize=shift-base)
    endif()
endif()

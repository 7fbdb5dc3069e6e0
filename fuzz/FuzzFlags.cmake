# Included by the top-level CMakeLists.txt before any target exists, so that every object in a
# fuzzing build (ours and the JUCE modules') is instrumented the same way. The fuzz executables
# themselves link libFuzzer's driver (ombrelo_add_fuzzer in fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OMBRELO_FUZZ needs clang's libFuzzer: configure a folder of its own with "
        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ (make fuzz does)")
endif()
if(OMBRELO_SANITIZERS)
    message(FATAL_ERROR "OMBRELO_FUZZ brings its own sanitizers (address,undefined); leave OMBRELO_SANITIZERS empty")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
    # JUCE's FLAC decoder shifts negative samples left (juce_FlacAudioFormat.cpp), as in the
    # sanitized test build; our own code does no signed shifts.
    -fno-sanitize=shift-base)
add_link_options(-fsanitize=address,undefined)

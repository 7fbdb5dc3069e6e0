# ombrelo_add_debian_hardening(): adds the hardening part of Debian's build flags to every
# target below, for optimised configurations. See the top-level CMakeLists.txt for what is
# kept and why.
function(ombrelo_add_debian_hardening)
    find_program(OMBRELO_DPKG_BUILDFLAGS dpkg-buildflags)
    if(NOT OMBRELO_DPKG_BUILDFLAGS)
        message(STATUS "dpkg-buildflags not found: building without Debian's hardening flags")
        return()
    endif()

    foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                "${OMBRELO_DPKG_BUILDFLAGS}" --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^(-O.*|-g.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*|-fPIE|-pie|-Wdate-time)$")
        set(${kind} ${flags})
    endforeach()

    set(optimised "$<NOT:$<CONFIG:Debug>>")
    foreach(flag IN LISTS CPPFLAGS)
        add_compile_options("$<${optimised}:${flag}>")
    endforeach()
    foreach(flag IN LISTS CFLAGS)
        add_compile_options("$<$<AND:${optimised},$<COMPILE_LANGUAGE:C>>:${flag}>")
    endforeach()
    foreach(flag IN LISTS CXXFLAGS)
        add_compile_options("$<$<AND:${optimised},$<COMPILE_LANGUAGE:CXX>>:${flag}>")
    endforeach()
    add_link_options(${LDFLAGS})
    string(JOIN " " summary ${CPPFLAGS} ${CXXFLAGS} ${LDFLAGS})
    message(STATUS "Debian hardening: ${summary}")
endfunction()

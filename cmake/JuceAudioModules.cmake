# JUCE's modules below the windowing ones (core, audio basics, audio formats, dsp), compiled once
# into a library of their own. The DSP links only this, so it builds and runs without a window
# system; the plug-in, the tools and the test hosts build on the same objects instead of each
# compiling the modules again. JUCE attaches a module's sources to every target that links it,
# directly or not, so once they are here the modules hand on only their headers and settings.
set(OMBRELO_JUCE_AUDIO_MODULES juce_core juce_audio_basics juce_audio_formats juce_dsp)

function(ombrelo_add_juce_audio_library target)
    add_library(${target} STATIC)
    foreach(module IN LISTS OMBRELO_JUCE_AUDIO_MODULES)
        get_target_property(sources ${module} INTERFACE_SOURCES)
        if(sources)
            target_sources(${target} PRIVATE ${sources})
        endif()
        set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "")
    endforeach()
    target_link_libraries(${target} PUBLIC juce::juce_dsp ombrelo_instrumentation)
    # Linked into the plug-ins, whose hosts may carry a JUCE of their own: nothing of ours may be
    # seen from outside the binary, or the host's copy would stand in for it.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# The JUCE of a host of ours, made with JUCE's own hosting classes to load the built bundles
# exactly as a host does: it shares no code with the plug-in (one JUCE in the process is the
# plug-in's, the other the host's), so JUCE's other modules are compiled once more, with hosting
# switched on for the formats given (e.g. JUCE_PLUGINHOST_VST3=1), on the audio modules' library.
# The hosts see the modules' headers and settings, not their sources, as the plug-in's formats
# see the shared code's.
function(ombrelo_add_juce_host_library target)
    add_library(${target} STATIC)
    _juce_initialise_target(${target} PRODUCT_NAME OmbreloJuceHost)
    target_compile_definitions(${target} PUBLIC
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        ${ARGN})
    target_link_libraries(${target}
        PRIVATE juce::juce_audio_utils
        PUBLIC ombrelo_juce_audio ombrelo_instrumentation)
    _juce_get_module_definitions(${target} OFF definitions)
    target_compile_definitions(${target} INTERFACE ${definitions})
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    if(TARGET PkgConfig::OMBRELO_IMAGE_LIBS)
        target_link_libraries(${target} PUBLIC PkgConfig::OMBRELO_IMAGE_LIBS)
    endif()
endfunction()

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

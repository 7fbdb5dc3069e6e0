#pragma once

// The two plug-in formats the test hosts load, each with how to make JUCE's hosting class for
// it and where the built bundle is (the paths come from the build).

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

struct HostedFormat
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    juce::String fileOrIdentifier;
};

inline const HostedFormat hostedFormats[] = {
    { "VST3", []
      { return std::make_unique<juce::VST3PluginFormat>(); },
      OMBRELO_VST3_BUNDLE },
    { "LV2", []
      { return std::make_unique<juce::LV2PluginFormat>(); },
      OMBRELO_LV2_URI },
};

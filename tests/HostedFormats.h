#pragma once

// The two plug-in formats the test hosts load, each with how to make JUCE's hosting class for
// it and where the built bundle is (the paths come from the build).

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// Finds the built bundle with `format`'s hosting class and gives that class to `manager`, which
// can then make instances of it. Nothing when the bundle holds no plug-in.
inline std::optional<juce::PluginDescription> findAndRegister (const HostedFormat& format, juce::AudioPluginFormatManager& manager)
{
    const bool lv2 = std::string (format.name) == "LV2";
    if (lv2)
        setenv ("LV2_PATH", OMBRELO_LV2_DIR, 1); // where the host looks for bundles
    auto pluginFormat = format.make();
    if (lv2)
        pluginFormat->searchPathsForPlugins (juce::FileSearchPath (OMBRELO_LV2_DIR), true);

    juce::OwnedArray<juce::PluginDescription> found;
    pluginFormat->findAllTypesForFile (found, format.fileOrIdentifier);
    if (found.isEmpty())
        return std::nullopt;
    auto description = *found[0];
#if JUCE_VERSION >= 0x08000b // 8.0.11 takes the format as a unique_ptr and deprecates the raw pointer
    manager.addFormat (std::move (pluginFormat));
#else
    manager.addFormat (pluginFormat.release());
#endif
    return description;
}

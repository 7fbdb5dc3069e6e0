#pragma once

// What the plug-in and its editor look up in the features a host offers them.

#include <lv2/core/lv2.h>

#include <cstring>

namespace lv2_features
{
// The feature of this URI among those the host offered, or nullptr where it offers none.
inline const LV2_Feature* find (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return *feature;
    return nullptr;
}
} // namespace lv2_features

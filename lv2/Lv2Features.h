#pragma once

// What the plug-in and its editor look up in the features a host offers them: LV2's own
// lv2_features_data() for a feature that means nothing without its data, and find() where
// a feature offered with no data means something else than one not offered.

#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>

#include <cstring>

namespace lv2_features
{
// The feature of this URI among those the host offered, or nullptr where it offers none.
// lv2_features_data() answers null both for a feature not offered and for one offered with
// null data, and the editor must tell those apart: a ui:parent of null opens the editor in a
// window of its own, no ui:parent at all leaves it nowhere to open.
inline const LV2_Feature* find (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return *feature;
    return nullptr;
}
} // namespace lv2_features

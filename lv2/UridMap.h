#pragma once

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <map>
#include <string>

// A host's URID map, for the test hosts: one number per address, in the order asked.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map { this, &UridMap::mapUri };
    LV2_Feature feature { LV2_URID__map, &map };

    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*> (handle)->ids;
        const auto [entry, added] = ids.emplace (uri, (LV2_URID) ids.size() + 1);
        return entry->second;
    }
    LV2_URID operator() (const char* uri) { return mapUri (this, uri); }
};

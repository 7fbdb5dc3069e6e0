#pragma once

#include <lv2/core/lv2.h>

class ClassicProcessor;

// The processor a running plug-in instance plays through, for its editor: what the ports do
// not carry (MIDI learn, the editor's size) is reached through LV2's instance access.
namespace lv2_instance
{
ClassicProcessor& processorOf (LV2_Handle instance);
} // namespace lv2_instance

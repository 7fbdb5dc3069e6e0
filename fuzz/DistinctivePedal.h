#pragma once

// A pedal unlike a new one in every way a load could change: the state loader's fuzzer starts
// every input from it, and its saved state is one of the fuzzer's seeds.

#include "plugin/PluginProcessor.h"

inline void makeDistinctive (ClassicProcessor& processor)
{
    const auto set = [&processor] (const char* id, float plainValue)
    { setPlainValue (*processor.apvts.getParameter (id), plainValue); };
    processor.setCurrentProgram (1);
    set ("b", 0.9f);
    set ("enabled", 0.0f);
    set ("cc0", 7.0f);
    set ("ccBypass", 64.0f);
    processor.setEditorScale (1.25);
}

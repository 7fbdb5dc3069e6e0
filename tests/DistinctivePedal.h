#pragma once

// A pedal unlike a new one in every way a load could change: the state tests show that a
// refused load changes none of it, the state loader's fuzzer starts every input from it, and
// its saved state is one of the fuzzer's seeds.

#include "TestHelpers.h"

namespace testing_support
{
// A processor that differs from a new one in every way a load could touch.
inline void makeDistinctive (ClassicProcessor& processor)
{
    processor.setCurrentProgram (1);
    setPlain (processor, ids::tone, 0.9f);
    setPlain (processor, ids::engaged, 0.0f);
    setPlain (processor, ids::volumeBinding, 7.0f);
    setPlain (processor, ids::footswitchBinding, 64.0f);
    processor.learnTarget = 2;
    processor.setEditorScale (1.25);
}
} // namespace testing_support

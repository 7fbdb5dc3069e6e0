#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The processor's state block as text, in JUCE's base-64 form ("<byte count>.<characters>"),
// the way the LV2 state extension stores it in a session and the standalone in its settings.
namespace state_text
{
juce::String encode (const juce::MemoryBlock& block);

// The block the text holds, or nothing when the text is damaged: the count before the dot must
// be a plain decimal from 1 to the largest state the pedal accepts, and exactly as many
// characters of the alphabet as those bytes need must follow (then nothing but terminating
// NULs). The count is checked against the text before anything is allocated.
std::optional<juce::MemoryBlock> decode (const char* text, size_t size);
} // namespace state_text

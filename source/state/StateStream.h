#pragma once

#include <juce_core/juce_core.h>

// The saved state is JUCE's binary value-tree stream. Its reader trusts every count it meets,
// so a damaged or crafted block could make it allocate gigabytes or recurse without end; the
// walk here reads a block the way that reader does, building nothing, and says whether the
// reader can be let loose on it.
namespace state_stream
{
// The largest block the pedal accepts. A saved state is a few hundred bytes; anything near this
// is not one of ours.
constexpr juce::uint32 largestState = 65536;

// A block passes only if every count fits in the bytes that remain, no read runs past the end,
// every scalar value has the size its type needs (an int 5 bytes, a double 9), an array holds
// exactly the bytes it claims, and trees and arrays nest no deeper than 64 levels. Linear in
// the size of the block.
bool isSound (const void* data, size_t size);
} // namespace state_stream

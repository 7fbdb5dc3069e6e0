#include "StateText.h"
#include "StateStream.h"

#include <cstring>

namespace state_text
{
namespace
{
    // JUCE's alphabet for MemoryBlock::toBase64Encoding: six bits per character.
    constexpr const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

    size_t charactersFor (size_t bytes) { return (bytes * 8 + 5) / 6; }

    bool inAlphabet (char c) { return c != '\0' && std::strchr (alphabet, c) != nullptr; }

    // The byte count before the dot, as long as it is a plain decimal in the range a state can have.
    std::optional<size_t> countBefore (const char* text, size_t dot)
    {
        constexpr size_t longestCount = 5; // "65536"
        if (dot == 0 || dot > longestCount)
            return std::nullopt;
        size_t count = 0;
        for (size_t i = 0; i < dot; ++i)
        {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            count = count * 10 + (size_t) (text[i] - '0');
        }
        if (count == 0 || count > state_stream::largestState)
            return std::nullopt;
        return count;
    }
} // namespace

juce::String encode (const juce::MemoryBlock& block) { return block.toBase64Encoding(); }

std::optional<juce::MemoryBlock> decode (const char* text, size_t size)
{
    if (text == nullptr)
        return std::nullopt;
    while (size > 0 && text[size - 1] == '\0')
        --size;

    const auto* dotPosition = static_cast<const char*> (std::memchr (text, '.', size));
    if (dotPosition == nullptr)
        return std::nullopt;
    const auto dot = (size_t) (dotPosition - text);
    const auto count = countBefore (text, dot);
    if (! count.has_value())
        return std::nullopt;

    const size_t characters = size - dot - 1;
    if (characters != charactersFor (*count))
        return std::nullopt;
    for (size_t i = dot + 1; i < size; ++i)
        if (! inAlphabet (text[i]))
            return std::nullopt;

    // Checked: JUCE's decoder now allocates exactly the count, and reads only these characters.
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (juce::String (text, size)))
        return std::nullopt;
    if (block.getSize() != *count)
        return std::nullopt;
    return block;
}
} // namespace state_text

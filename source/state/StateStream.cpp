#include "StateStream.h"

#include <cstring>
#include <limits>
#include <string>

namespace state_stream
{
namespace
{
    // Walks a stream exactly as juce::ValueTree::readFromStream consumes it. Every step
    // consumes at least one byte, so the walk is linear in the size of the block.
    class Walk
    {
    public:
        Walk (const void* data, size_t size)
            : next (static_cast<const juce::uint8*> (data)), remaining (size)
        {
        }

        bool tree (int depth)
        {
            size_t typeLength = 0;
            int numProperties = 0, numChildren = 0;
            if (depth > maxDepth || ! name (typeLength) || ! count (numProperties))
                return false;

            for (int i = 0; i < numProperties; ++i)
            {
                size_t nameLength = 0;
                if (! name (nameLength) || ! value (depth + 1))
                    return false;
            }

            if (! count (numChildren))
                return false;
            for (int i = 0; i < numChildren; ++i)
                if (! tree (depth + 1))
                    return false;
            return true;
        }

    private:
        static constexpr int maxDepth = 64;

        // Type markers of the framework's var stream format.
        enum Marker : juce::uint8
        {
            intMarker = 1,
            trueMarker = 2,
            falseMarker = 3,
            doubleMarker = 4,
            int64Marker = 6,
            arrayMarker = 7,
            undefinedMarker = 9
        };

        // A value is its size (the marker and what follows), the marker, then the payload.
        bool value (int depth)
        {
            int size = 0;
            juce::uint8 marker = 0;
            if (depth > maxDepth || ! compressedInt (size) || size < 0)
                return false;
            if (size == 0)
                return true; // an empty var: nothing follows
            if (! skip (1, &marker))
                return false;

            const auto payload = (size_t) size - 1;
            switch (marker)
            {
                case intMarker:
                    return payload == 4 && skip (4);
                case doubleMarker:
                case int64Marker:
                    return payload == 8 && skip (8);
                case trueMarker:
                case falseMarker:
                case undefinedMarker:
                    return payload == 0;
                case arrayMarker:
                    return array (payload, depth);
                default: // strings, binary blocks and unknown kinds: the size says how much follows
                    return skip (payload);
            }
        }

        // The reader ignores an array's size and reads its elements one by one; a size that
        // disagrees with what they take is damage.
        bool array (size_t payload, int depth)
        {
            if (payload > remaining)
                return false;
            const auto end = remaining - payload;

            int numElements = 0;
            if (! count (numElements))
                return false;
            for (int i = 0; i < numElements; ++i)
                if (! value (depth + 1) || remaining < end)
                    return false;
            return remaining == end;
        }

        // A null-terminated string; its length excludes the terminator.
        bool string (size_t& length)
        {
            const auto* end = static_cast<const juce::uint8*> (std::memchr (next, 0, remaining));
            if (end == nullptr)
                return false;
            length = (size_t) (end - next);
            return skip (length + 1);
        }

        // A type or property name. The reader decodes it as UTF-8 and the writer encodes it
        // again, so a name that does not come back as the same bytes (a stray 0x80, an overlong
        // form) would be written short and unterminated by the next save: the session saved
        // after such a load could not be read back.
        bool name (size_t& length)
        {
            const auto* text = next;
            return string (length) && length > 0 && readsBackAsItself (text, length);
        }

        // Decodes a terminated name character by character, as the reader does, and encodes the
        // characters again, as the writer does.
        static bool readsBackAsItself (const juce::uint8* text, size_t length)
        {
            std::u32string characters;
            juce::CharPointer_UTF8 reader (reinterpret_cast<const char*> (text));
            for (auto c = reader.getAndAdvance(); c != 0; c = reader.getAndAdvance())
                characters.push_back ((char32_t) c);

            const juce::String decoded (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (characters.c_str())));
            return (size_t) decoded.getNumBytesAsUTF8() == length
                   && std::memcmp (decoded.toRawUTF8(), text, length) == 0;
        }

        // A count of things that follow, each of which needs at least one byte.
        bool count (int& n)
        {
            return compressedInt (n) && n >= 0 && (size_t) n <= remaining;
        }

        bool compressedInt (int& n)
        {
            constexpr juce::uint8 negativeFlag = 0x80, lengthMask = 0x7f;
            juce::uint8 header = 0;
            if (! skip (1, &header))
                return false;

            const int numBytes = header & lengthMask;
            if (numBytes > 4 || (size_t) numBytes > remaining)
                return false;

            juce::uint32 magnitude = 0;
            for (int i = 0; i < numBytes; ++i)
                magnitude |= (juce::uint32) next[i] << (8 * i);
            skip ((size_t) numBytes);

            if (magnitude > (juce::uint32) std::numeric_limits<int>::max())
                return false;
            n = (header & negativeFlag) != 0 ? -(int) magnitude : (int) magnitude;
            return true;
        }

        bool skip (size_t numBytes, juce::uint8* first = nullptr)
        {
            if (numBytes > remaining)
                return false;
            if (first != nullptr && numBytes > 0)
                *first = *next;
            next += numBytes;
            remaining -= numBytes;
            return true;
        }

        const juce::uint8* next;
        size_t remaining;
    };
} // namespace

bool isSound (const void* data, size_t size)
{
    return data != nullptr && Walk (data, size).tree (0);
}
} // namespace state_stream

#include "StateStream.h"

#include <cstring>
#include <limits>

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
            if (depth > maxDepth || ! string (typeLength) || typeLength == 0 || ! count (numProperties))
                return false;

            for (int i = 0; i < numProperties; ++i)
            {
                size_t nameLength = 0;
                if (! string (nameLength) || nameLength == 0 || ! value (depth + 1))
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

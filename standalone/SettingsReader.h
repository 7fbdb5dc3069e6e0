#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The standalone application's settings file, read the careful way before JUCE's
// PropertiesFile is let near it. PropertiesFile opens whatever the path names (a FIFO blocks it
// for good), reads all of it, resolves a DOCTYPE's external files through the XML reader, and
// hands the pedal's base-64 state to a decoder that allocates whatever length the text claims.
// Here a file is read only if it is a regular file of a settings file's size, its XML declares
// nothing and stays shallow, its values are markup JUCE can write back, and its state decodes
// exactly and loads; otherwise the result says what is wrong, in words for the player.
class SettingsReader
{
public:
    // A real settings file is a few kilobytes; this is far past anything the application writes.
    static constexpr juce::int64 largestFile = 1 << 20;
    // Elements in the file or in any one value. The XML reader recurses once per level, so the
    // count bounds the depth; a settings file holds a few dozen.
    static constexpr int mostElements = 1024;

    enum class Problem
    {
        none,
        missing,
        directory,
        notARegularFile,
        unreadable,
        tooLarge,
        notText,
        declarations,
        tooManyElements,
        breaksJucesWriter,
        doesNotParse,
        stateDoesNotDecode,
        stateRefused
    };

    struct Result
    {
        Problem problem = Problem::none;
        juce::String detail; // what the parser or the pedal said, where they said something
        juce::StringPairArray values { false }; // the keys and values as PropertiesFile would hold them

        // Nothing to complain of: the file was read, or there is none yet.
        bool usable() const { return problem == Problem::none || problem == Problem::missing; }
        // One phrase for the player: "is not a regular file (a FIFO, a device or a socket)".
        juce::String describe() const;
    };

    // Says whether the pedal takes a decoded state: empty when it loads, else why not.
    using StateCheck = std::function<juce::String (const juce::MemoryBlock&)>;

    // Reads the file at `file` (through a symbolic link, as the application writes it). Anything
    // but a regular file is refused from its `stat`, before it is opened; it is opened without
    // blocking and checked again once open.
    static Result readFile (const juce::File& file, const StateCheck& acceptsState);

    // A state file the player asked to load ("Load a saved state..."), read by the same rules as
    // the settings file, up to the largest state the pedal takes: empty when `state` holds the
    // whole file, else why not ("it is not a regular file (a FIFO, a device or a socket)").
    static juce::String readStateFile (const juce::File& file, juce::MemoryBlock& state);

    // The same checks on the bytes of a file (the binary forms PropertiesFile can write included).
    static Result readBytes (const void* data, size_t size, const StateCheck& acceptsState);

    // The state as the standalone stores it, in the same text as an LV2 session (StateText.h):
    // only a text that holds exactly what its count says is decoded.
    static bool decodeState (const juce::String& text, juce::MemoryBlock& decoded);

    // The bytes PropertiesFile would write for `values` as XML, so a write can be refused before
    // it happens.
    static size_t writtenSize (const juce::StringPairArray& values);

    // The pedal's own verdict: the tests its state loader makes, with no processor built.
    static juce::String refusalByThePedal (const juce::MemoryBlock& state);
};

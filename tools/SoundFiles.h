#pragma once

#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

// Audio files in and out through libsndfile, handled as a careful command-line tool handles
// files: nothing but regular files is opened, sizes come from what a file really holds, the
// decoder's complaints are errors, and an output appears whole or not at all.
namespace sound_files
{
// A path from the command line, for a message: its bytes read as UTF-8.
juce::String shown (const std::string& path);

// Opens a regular file (or a link to one) for reading. A FIFO, a device or a directory is
// refused before anything could block on it. Returns -1 and the reason in `error`, which
// names the file as `what` ("input file").
int openRegularFile (const std::string& path, const char* what, juce::String& error);

// Whether `path` names a directory, a device or anything else a render must not replace.
// Empty when nothing is there, or a regular file or a link is.
juce::String whyNotReplaceable (const std::string& path);

// A descriptor libsndfile reads or writes through, and the last system error it met.
struct Descriptor
{
    int fd = -1;
    int lastErrno = 0;
};

class Input
{
public:
    static std::unique_ptr<Input> open (const std::string& path, juce::String& error);
    ~Input();

    int channels() const { return info.channels; }
    int sampleRate() const { return info.samplerate; }
    // What the file holds, as the library found it; never more than is there.
    sf_count_t frames() const { return info.frames; }

    // Where the header claims more audio than the file holds, says so; empty otherwise.
    juce::String truncation() const;

    // Hands out frames from a large buffer, so that small blocks never mean a system call
    // each.
    sf_count_t read (float* interleaved, sf_count_t numFrames);

    // After reading to the end: the decoder's complaints, or a stream that ended early.
    // Empty when the audio came out whole.
    juce::String damage (sf_count_t framesRead) const;

private:
    Input (std::string path, int descriptor);

    juce::String log() const;

    std::string path;
    Descriptor descriptor;
    SNDFILE* file = nullptr;
    SF_INFO info {};
    std::vector<float> buffered;
    juce::String decoderError;
    size_t bufferedStart = 0, bufferedEnd = 0; // in samples, not frames
};

class Output
{
public:
    // Creates a hidden temporary file beside `path`, to be renamed over it by commit().
    static std::unique_ptr<Output> create (const std::string& path, int format, int channels, int sampleRate, juce::String& error);
    // Removes the temporary file unless it was committed.
    ~Output();

    // Collects frames into a large buffer and writes it whole, so that small blocks never
    // mean a system call each.
    bool write (const float* interleaved, sf_count_t numFrames);

    // Finishes the file (headers, FLAC stream info), flushes it to the disk and renames it
    // over the output path in one step.
    bool commit (juce::String& error);

    // Why writing failed ("the disk is full"), once write() or commit() has said it did.
    juce::String writeError() const;

private:
    Output (std::string path, std::string temporaryPath, int descriptor);
    bool flush();
    void discard();

    std::string path, temporaryPath;
    Descriptor descriptor;
    SNDFILE* file = nullptr;
    bool committed = false;
    bool recorded = false; // whether a signal would remove the temporary file
    int channels = 0;
    std::vector<float> pending;
};

// From here on SIGINT, SIGTERM and SIGHUP remove an unfinished output's temporary file, then
// end the process as the signal would have.
void removeTemporaryFilesOnSignals();
} // namespace sound_files

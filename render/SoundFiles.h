#pragma once

#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct mpg123_handle_struct;

// Audio files in and out through libsndfile (and libmpg123 for MP3), handled as a careful
// command-line tool handles files: nothing but regular files is opened, the frames rendered are
// the frames a file holds, a header that claims more or was never finished is an error, the
// decoders' complaints are errors, the libraries' own chatter never reaches the terminal, and an
// output appears whole or not at all.
namespace sound_files
{
// A path or name from the command line, for a one-line message: its bytes read as UTF-8, with
// control characters (a newline, an escape sequence) shown as \n, \t, \x1b and so on.
juce::String shown (const std::string& path);

// Bytes from outside (a library's log, an argument) as text: well-formed UTF-8 as it is, any
// other byte as \xNN.
juce::String text (std::string_view bytes);

// Opens a regular file (or a link to one) for reading. A FIFO, a device or a directory is
// refused before anything could block on it. Returns -1 and the reason in `error`, which
// names the file as `what` ("input file").
int openRegularFile (const std::string& path, const char* what, juce::String& error);

// Whether `path` names a directory, a device or anything else a render must not replace.
// Empty when nothing is there, or a regular file or a link is.
juce::String whyNotReplaceable (const std::string& path);

// Where the libraries read and write: a descriptor we opened and checked, or bytes in memory.
// A patch shows other bytes in place of a few of the file's own: how an unfinished or cut
// take's header is made to say what the file really holds, without touching the file.
struct Stream
{
    int fd = -1;
    const unsigned char* memory = nullptr;
    sf_count_t memorySize = 0, memoryPosition = 0;
    int lastErrno = 0;
    // A part of a file seen as the whole of it: one stream of a chained Ogg file, which the
    // library reads as if it were alone. A length of -1 is the whole file.
    sf_count_t windowStart = 0, windowLength = -1;
    struct Patch
    {
        sf_count_t at;
        std::vector<unsigned char> bytes;
    };
    std::vector<Patch> patches;
};

// The formats read: those whose completeness the tool can check.
juce::String formatsRead();

class Input
{
public:
    // With `salvage`, a header that claims more than the file holds, or that was never
    // finished, is read for what the file holds and the warning says so; without it, it is
    // an error. `name` is how messages call the input.
    static std::unique_ptr<Input> open (const std::string& path, bool salvage, juce::String& error);
    static std::unique_ptr<Input> openMemory (const void* bytes, size_t size, const std::string& name, bool salvage, juce::String& error);
    ~Input();

    int channels() const { return numChannels; }
    int sampleRate() const { return rate; }
    // A hint for the progress bar: what the header says, 0 when it does not say.
    sf_count_t expectedFrames() const { return hintedFrames; }
    // What --salvage let pass when the file was opened; empty otherwise.
    const juce::String& warning() const { return salvaged; }

    // Hands out frames from a large buffer, so that small blocks never mean a system call
    // each. Decodes to the decoder's end, whatever a header said.
    sf_count_t read (float* interleaved, sf_count_t numFrames);

    // After reading to the end: the decoder's complaints, or a stream that ended early.
    // Empty when the audio came out whole.
    juce::String damage (sf_count_t framesRead) const;

    // After reading to the end: what is odd about a file whose audio came out whole (bytes
    // after an Ogg stream's end); empty otherwise.
    juce::String remark() const;

    // The libraries' own words about the file (their log and what they printed), for
    // --verbose.
    juce::String libraryLog() const;

private:
    Input (std::string name, Stream stream);
    static std::unique_ptr<Input> opened (std::unique_ptr<Input> input, bool salvage, juce::String& error);
    bool openWithLibrary (juce::String& error);
    bool openMp3 (juce::String& error);
    bool openChain (const std::vector<sf_count_t>& linkStarts, juce::String& error);
    bool openLink (size_t index, juce::String& error);
    bool countFlacToItsEnd (juce::String& error);
    void closeDecoders();
    sf_count_t decode (float* destination, sf_count_t frames);
    int lookPastLostFrames (bool& framesFollow);

    std::string name;
    Stream stream;
    SNDFILE* file = nullptr;
    mpg123_handle_struct* mp3 = nullptr;
    SF_INFO info {};
    int numChannels = 0, rate = 0;
    sf_count_t hintedFrames = 0;
    juce::String salvaged, decoderError, chatter;
    bool finished = false;
    sf_count_t trailingBytes = 0;
    // The frames the header counts, where that count binds; -1 where it does not.
    sf_count_t claimedFrames = -1;
    // A chained Ogg file: where each of its streams starts, and the one being read through
    // `linkStream`, a window on `stream`.
    std::vector<sf_count_t> links;
    size_t link = 0;
    Stream linkStream;
    int emptyReads = 0;
    sf_count_t framesGiven = 0;
    static constexpr int mostEmptyReads = 64;
    std::vector<float> buffered;
    size_t bufferedStart = 0, bufferedEnd = 0; // in samples, not frames
};

// Everything an input holds, read from memory through the same checks as a file: what the
// renderer's fuzzer drives. `message` is the error or the warning.
struct Decoded
{
    bool ok = false;
    juce::String message;
    sf_count_t frames = 0;
    int channels = 0, sampleRate = 0;
};
Decoded decodeMemory (const void* bytes, size_t size, bool salvage);

// Whether what the libraries print while they open and decode is caught (the default) or left
// on standard error, where a fuzzer's sanitizer reports must stay.
void catchLibraryOutput (bool shouldCatch);

class Output
{
public:
    // Creates a hidden temporary file beside `path`, to be renamed over it by commit(). A WAV
    // is written as RF64 and turned into a plain WAV at the end unless it passed 4 GiB.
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
    Stream stream;
    SNDFILE* file = nullptr;
    bool committed = false;
    bool recorded = false; // whether a signal would remove the temporary file
    int channels = 0;
    std::vector<float> pending;
};

// The hidden temporary name an output is written under, beside it: ".NAME.partial-XXXXXX",
// with NAME shortened so that it is never longer than the output's own name (or 32 bytes, for
// a short one), so that it fits wherever the output's name does.
std::string temporaryPatternFor (const std::string& path);

// From here on every signal whose default action ends the process removes an unfinished
// output's temporary file, then ends the process as the signal would have; SIGPIPE is ignored,
// so that a closed standard error only stops the messages.
void removeTemporaryFilesOnSignals();
} // namespace sound_files

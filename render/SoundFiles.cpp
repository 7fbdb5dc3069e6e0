#include "SoundFiles.h"
#include "files/RegularFile.h"

#include <mpg123.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace sound_files
{
namespace
{
    juce::String kindOf (mode_t mode)
    {
        if (S_ISDIR (mode))
            return "a directory";
        if (S_ISFIFO (mode))
            return "a FIFO";
        if (S_ISCHR (mode))
            return "a character device";
        if (S_ISBLK (mode))
            return "a block device";
        if (S_ISSOCK (mode))
            return "a socket";
        return "not a regular file";
    }

    juce::String asText (std::string_view bytes, bool escapeControls);

    juce::String systemError (int error) { return juce::String::fromUTF8 (std::strerror (error)); }

    //==========================================================================
    // libsndfile and libmpg123 read and write through these, on descriptors we opened and
    // checked, or on bytes in memory.
    Stream& streamOf (void* user) { return *static_cast<Stream*> (user); }

    sf_count_t lengthOf (Stream& s)
    {
        if (s.memory != nullptr)
            return s.memorySize;
        if (s.windowLength >= 0)
            return s.windowLength;
        struct stat status
        {
        };
        return fstat (s.fd, &status) == 0 ? (sf_count_t) status.st_size : -1;
    }

    sf_count_t fileLength (void* user) { return lengthOf (streamOf (user)); }

    sf_count_t seekTo (sf_count_t offset, int whence, void* user)
    {
        auto& s = streamOf (user);
        if (s.memory == nullptr && s.windowLength < 0)
            return (sf_count_t) lseek (s.fd, (off_t) offset, whence);
        const auto current = s.memory != nullptr ? s.memoryPosition : (sf_count_t) lseek (s.fd, 0, SEEK_CUR) - s.windowStart;
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? current
                                                                            : lengthOf (s);
        if (offset > LLONG_MAX - base || base + offset < 0)
            return -1;
        if (s.memory != nullptr)
            return s.memoryPosition = base + offset;
        const auto at = lseek (s.fd, (off_t) (s.windowStart + base + offset), SEEK_SET);
        return at < 0 ? -1 : (sf_count_t) at - s.windowStart;
    }

    sf_count_t position (void* user) { return seekTo (0, SEEK_CUR, user); }

    // Puts the patched bytes over what was just read from [from, from + count).
    void applyPatches (const Stream& s, unsigned char* destination, sf_count_t from, sf_count_t count)
    {
        for (const auto& patch : s.patches)
        {
            const auto start = std::max (from, patch.at);
            const auto end = std::min (from + count, patch.at + (sf_count_t) patch.bytes.size());
            for (auto at = start; at < end; ++at)
                destination[at - from] = patch.bytes[(size_t) (at - patch.at)];
        }
    }

    sf_count_t readBytes (void* destination, sf_count_t count, void* user)
    {
        auto& s = streamOf (user);
        auto* bytes = static_cast<unsigned char*> (destination);
        const auto from = position (user);
        sf_count_t done = 0;
        if (s.memory != nullptr)
        {
            done = std::clamp<sf_count_t> (s.memorySize - s.memoryPosition, 0, std::max<sf_count_t> (count, 0));
            if (done > 0)
                std::memcpy (bytes, s.memory + s.memoryPosition, (size_t) done);
            s.memoryPosition += done;
        }
        else
        {
            if (s.windowLength >= 0)
                count = std::min (count, std::max<sf_count_t> (0, s.windowLength - from));
            while (done < count)
            {
                const auto n = ::read (s.fd, bytes + done, (size_t) (count - done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                {
                    if (n < 0)
                        s.lastErrno = errno;
                    break;
                }
                done += n;
            }
        }
        if (from >= 0)
            applyPatches (s, bytes, from, done);
        return done;
    }

    sf_count_t writeBytes (const void* source, sf_count_t count, void* user)
    {
        auto& s = streamOf (user);
        sf_count_t done = 0;
        while (done < count)
        {
            const auto n = ::write (s.fd, static_cast<const char*> (source) + done, (size_t) (count - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                s.lastErrno = n < 0 ? errno : EIO;
                break;
            }
            done += n;
        }
        return done;
    }

    SF_VIRTUAL_IO virtualIo { fileLength, seekTo, readBytes, writeBytes, position };

    // The same reads for libmpg123, which speaks POSIX types.
    mpg123_ssize_t mp3Read (void* user, void* destination, size_t count) { return (mpg123_ssize_t) readBytes (destination, (sf_count_t) count, user); }
    off_t mp3Seek (void* user, off_t offset, int whence) { return (off_t) seekTo ((sf_count_t) offset, whence, user); }

    // Bytes at an offset, for reading a header, without moving the stream.
    bool readAt (Stream& s, sf_count_t at, void* destination, sf_count_t count)
    {
        const auto here = position (&s);
        const bool whole = seekTo (at, SEEK_SET, &s) == at && readBytes (destination, count, &s) == count;
        seekTo (here, SEEK_SET, &s);
        return whole;
    }

    // Frames read or written in one go: a few hundred kilobytes.
    constexpr sf_count_t framesPerTransfer = 1 << 15;

    //==========================================================================
    // The one unfinished output a signal may have to remove. A handler may only read
    // lock-free atomics and plain memory written before it was armed.
    constexpr size_t pendingPathCapacity = 4096;
    char pendingPath[pendingPathCapacity];
    std::atomic<bool> pendingArmed { false };
    std::atomic<bool> pendingTaken { false };
    static_assert (std::atomic<bool>::is_always_lock_free);

    // Every signal whose default action ends the process, except SIGPIPE (ignored) and
    // SIGKILL and SIGSTOP (which cannot be caught); the real-time signals are added below.
    const int endingSignals[] = { SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS };
    // Those a fault raises where it happens: never held off, since a fault cannot wait.
    bool raisedByAFault (int s) { return s == SIGILL || s == SIGTRAP || s == SIGBUS || s == SIGFPE || s == SIGSEGV; }

    template <typename Function>
    void forEachEndingSignal (Function&& function)
    {
        for (int s : endingSignals)
            function (s);
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
            function (s);
    }

    void removePendingAndEnd (int signalNumber)
    {
        if (pendingArmed.load())
            unlink (pendingPath);
        // SA_RESETHAND has put back the default action, and the signal is blocked while this
        // runs: raised again, it ends the process as it would have once the handler returns.
        raise (signalNumber);
    }

    // Holds off the signals while a temporary file and its record change together.
    struct SignalsHeld
    {
        SignalsHeld()
        {
            sigset_t held;
            sigemptyset (&held);
            forEachEndingSignal ([&] (int s)
                                 { if (! raisedByAFault (s)) sigaddset (&held, s); });
            pthread_sigmask (SIG_BLOCK, &held, &previous);
        }
        ~SignalsHeld() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }
        sigset_t previous;
    };

    void recordPending (const std::string& temporaryPath, bool& recorded)
    {
        bool expected = false;
        recorded = temporaryPath.size() < pendingPathCapacity && pendingTaken.compare_exchange_strong (expected, true);
        if (! recorded)
            return;
        std::memcpy (pendingPath, temporaryPath.c_str(), temporaryPath.size() + 1);
        pendingArmed.store (true);
    }

    void forgetPending()
    {
        pendingArmed.store (false);
        pendingTaken.store (false);
    }

    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr (0, slash);
    }

    std::string nameOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == std::string::npos ? path : path.substr (slash + 1);
    }

    // The mode the output gets: that of the file it replaces, so a private take stays
    // private; otherwise what the user's umask gives a new file, as any program's output.
    mode_t outputMode (const std::string& path)
    {
        struct stat status
        {
        };
        if (stat (path.c_str(), &status) == 0 && S_ISREG (status.st_mode))
            return status.st_mode & 07777;
        const mode_t mask = umask (0);
        umask (mask);
        return (mode_t) (0666 & ~mask);
    }

    //==========================================================================
    // What the libraries print on their own (libmpg123 inside libsndfile writes to standard
    // error) is caught here instead of reaching the user's terminal, and kept for --verbose.
    std::atomic<bool> catchingChatter { true };

    struct ChatterCaught
    {
        explicit ChatterCaught (juce::String& destination) : caught (destination)
        {
            if (! catchingChatter.load())
                return;
            std::fflush (stderr);
            sink = memfd_create ("ombrelo-render-library-output", MFD_CLOEXEC);
            saved = sink >= 0 ? dup (STDERR_FILENO) : -1;
            if (saved >= 0)
                dup2 (sink, STDERR_FILENO);
        }
        ~ChatterCaught()
        {
            if (saved >= 0)
            {
                std::fflush (stderr);
                dup2 (saved, STDERR_FILENO);
                close (saved);
                char text[4096];
                const auto n = pread (sink, text, sizeof (text), 0);
                if (n > 0 && caught.length() < mostKept)
                    caught += asText ({ text, (size_t) n }, false);
            }
            if (sink >= 0)
                close (sink);
        }
        static constexpr int mostKept = 1 << 16;
        juce::String& caught;
        int sink = -1, saved = -1;
    };
} // namespace

void catchLibraryOutput (bool shouldCatch) { catchingChatter.store (shouldCatch); }

namespace
{
    // How many bytes the UTF-8 sequence at `at` takes, 0 when it is not well-formed (a stray
    // continuation byte, an overlong form, a surrogate, past U+10FFFF, cut off at the end).
    size_t sequenceLength (std::string_view bytes, size_t at)
    {
        const auto byte = [&] (size_t i)
        { return at + i < bytes.size() ? (unsigned char) bytes[at + i] : 0u; };
        const auto continues = [&] (size_t i, unsigned lowest = 0x80, unsigned highest = 0xbf)
        { return byte (i) >= lowest && byte (i) <= highest; };
        const auto first = byte (0);
        if (first < 0x80)
            return 1;
        if (first >= 0xc2 && first <= 0xdf)
            return continues (1) ? 2 : 0;
        if (first >= 0xe0 && first <= 0xef)
        {
            const bool second = first == 0xe0 ? continues (1, 0xa0) : first == 0xed ? continues (1, 0x80, 0x9f)
                                                                                    : continues (1);
            return second && continues (2) ? 3 : 0;
        }
        if (first >= 0xf0 && first <= 0xf4)
        {
            const bool second = first == 0xf0 ? continues (1, 0x90) : first == 0xf4 ? continues (1, 0x80, 0x8f)
                                                                                    : continues (1);
            return second && continues (2) && continues (3) ? 4 : 0;
        }
        return 0;
    }

    // Bytes as text JUCE can take whole: well-formed UTF-8 stays as it is; every other byte,
    // and with `escapeControls` every control character, becomes an escape. (JUCE reads
    // malformed UTF-8 past the end of its own buffer, so nothing from outside reaches it raw.)
    juce::String asText (std::string_view bytes, bool escapeControls)
    {
        std::string text;
        for (size_t at = 0; at < bytes.size();)
        {
            const auto c = (unsigned char) bytes[at];
            const auto length = sequenceLength (bytes, at);
            if (length > 1 || (length == 1 && ((c >= 0x20 && c != 0x7f) || ! escapeControls)))
            {
                text.append (bytes.substr (at, length));
                at += length;
                continue;
            }
            static const char* const named[] = { "\\0", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r" };
            if (c < 14 && named[c] != nullptr)
                text += named[c];
            else
            {
                static const char digits[] = "0123456789abcdef";
                text += { '\\', 'x', digits[c >> 4], digits[c & 15] };
            }
            ++at;
        }
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }
} // namespace

juce::String shown (const std::string& path) { return asText (path, true); }

juce::String text (std::string_view bytes) { return asText (bytes, false); }

int openRegularFile (const std::string& path, const char* what, juce::String& error)
{
    using regular_file::Refusal;
    const auto opened = regular_file::open (path.c_str());
    switch (opened.refusal)
    {
        case Refusal::none:
            return opened.descriptor;
        case Refusal::cannotStat:
            error = opened.error == ENOENT ? "no such " + juce::String (what) + ": " + shown (path)
                                           : "cannot open the " + juce::String (what) + " " + shown (path) + ": " + systemError (opened.error);
            break;
        case Refusal::notRegular:
            error = "the " + juce::String (what) + " " + shown (path) + " is " + kindOf (opened.status.st_mode) + ", not a regular file";
            break;
        case Refusal::cannotOpen:
            error = "cannot open the " + juce::String (what) + " " + shown (path) + ": " + systemError (opened.error);
            break;
        case Refusal::changed:
            error = "the " + juce::String (what) + " " + shown (path) + " is not a regular file";
            break;
    }
    return -1;
}

juce::String whyNotReplaceable (const std::string& path)
{
    struct stat status
    {
    };
    if (lstat (path.c_str(), &status) != 0 || S_ISREG (status.st_mode) || S_ISLNK (status.st_mode))
        return {};
    return shown (path) + " is " + kindOf (status.st_mode) + "; the output must be a file";
}

//==============================================================================
namespace
{
    // The major formats read, and how messages name them. Each is one whose frames the tool
    // can count against its header: the PCM containers by their sound chunk, the compressed
    // ones by decoding to the end.
    struct FormatRead
    {
        int format;
        const char* name;
    };
    const FormatRead formatsReadTable[] = {
        { SF_FORMAT_WAV, "WAV" },
        { SF_FORMAT_WAVEX, "WAV" },
        { SF_FORMAT_RF64, "RF64" },
        { SF_FORMAT_W64, "W64" },
        { SF_FORMAT_AIFF, "AIFF" },
        { SF_FORMAT_CAF, "CAF" },
        { SF_FORMAT_AU, "AU" },
        { SF_FORMAT_FLAC, "FLAC" },
        { SF_FORMAT_OGG, "Ogg (Vorbis, Opus)" },
        { SF_FORMAT_MPEG, "MP3" },
    };

    bool isRead (int format)
    {
        return std::any_of (std::begin (formatsReadTable), std::end (formatsReadTable), [format] (const FormatRead& f)
                            { return f.format == (format & SF_FORMAT_TYPEMASK); });
    }

    juce::String logOf (SNDFILE* file)
    {
        if (file == nullptr)
            return {};
        std::vector<char> text (1 << 16, '\0');
        sf_command (file, SFC_GET_LOG_INFO, text.data(), (int) text.size() - 1);
        return asText (text.data(), false);
    }

    juce::String libraryNameOf (int format)
    {
        SF_FORMAT_INFO about {};
        about.format = format & SF_FORMAT_TYPEMASK;
        if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &about, sizeof (about)) == 0 && about.name != nullptr)
            return juce::String::fromUTF8 (about.name);
        return "an unknown kind of";
    }

    // Bytes per frame of the sample formats whose size is fixed; 0 for compressed ones.
    int bytesPerFrame (const SF_INFO& info)
    {
        switch (info.format & SF_FORMAT_SUBMASK)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
            case SF_FORMAT_ULAW:
            case SF_FORMAT_ALAW:
                return info.channels;
            case SF_FORMAT_PCM_16:
                return 2 * info.channels;
            case SF_FORMAT_PCM_24:
                return 3 * info.channels;
            case SF_FORMAT_PCM_32:
            case SF_FORMAT_FLOAT:
                return 4 * info.channels;
            case SF_FORMAT_DOUBLE:
                return 8 * info.channels;
            default:
                return 0;
        }
    }

    //==========================================================================
    // Where a PCM container's sound starts and how many bytes its header says it holds,
    // read from the header itself. libsndfile opens a cut file without an error and counts
    // the frames it holds (SF_INFO.frames is what is there, not what the header claims), so
    // what it cannot tell is read here:
    // - the claim, without which a cut take renders in part without a word. libsndfile's log
    //   notes it as text for a WAV, an AIFF and an AU ("data : 576000 (should be 299920)")
    //   and for an RF64's ds64 frame count, but not for its data size nor for a W64's data
    //   chunk; a cut CAF it refuses as damaged, not why. Text that another version may word
    //   otherwise is no check to rely on, and the walk is needed for each container anyway;
    // - where the sound starts, for a recorder that died before writing its sizes: libsndfile
    //   counts 0 frames in it (a W64, or a WAV without its RIFF size, it mends by itself), and
    //   an empty take with a chunk after its sound chunk is no such recording (chunkFollows);
    // - where the sizes are, to salvage what libsndfile would not read: an unfinished take, a
    //   cut CAF. (An AIFF's COMM frame count is not patched: libsndfile counts by SSND.)
    struct SizeField
    {
        sf_count_t at = 0;
        int width = 4;
        bool bigEndian = false;
        sf_count_t beyondSound = 0; // what the field counts besides the samples
    };

    struct SoundChunk
    {
        sf_count_t start = 0;
        int nextChunkHeader = 0; // bytes of the header of a chunk that may follow: 0 for none
        std::optional<sf_count_t> claimedBytes; // nothing: "to the end of the file"
        std::vector<SizeField> fields; // to patch with what the file holds
    };

    juce::uint64 unsignedAt (const unsigned char* bytes, int width, bool bigEndian)
    {
        juce::uint64 value = 0;
        for (int i = 0; i < width; ++i)
            value |= (juce::uint64) bytes[bigEndian ? width - 1 - i : i] << (8 * i);
        return value;
    }

    class HeaderReader
    {
    public:
        explicit HeaderReader (Stream& s) : stream (s), length (lengthOf (s)) {}

        std::optional<SoundChunk> find()
        {
            unsigned char head[16] {};
            if (! readAt (stream, 0, head, sizeof (head)))
                return std::nullopt;
            const auto is = [&] (const char* magic, int at = 0)
            { return std::memcmp (head + at, magic, 4) == 0; };
            if ((is ("RIFF") || is ("RF64")) && is ("WAVE", 8))
                return riff (is ("RF64"));
            if (is ("riff") && idAt (24, "wave"))
                return wave64();
            if (is ("FORM") && (is ("AIFF", 8) || is ("AIFC", 8)))
                return aiff();
            if (is ("caff"))
                return caf();
            if (is (".snd"))
                return au();
            return std::nullopt;
        }

    private:
        std::optional<juce::uint64> number (sf_count_t at, int width, bool bigEndian)
        {
            unsigned char bytes[8];
            if (at < 0 || ! readAt (stream, at, bytes, width))
                return std::nullopt;
            return unsignedAt (bytes, width, bigEndian);
        }

        bool idAt (sf_count_t at, const char* id, int size = 4)
        {
            char bytes[16];
            return readAt (stream, at, bytes, size) && std::memcmp (bytes, id, (size_t) size) == 0;
        }

        // Chunks stop at the end of the file; a header that nests them deeper is not walked.
        static constexpr int mostChunks = 4096;

        std::optional<SoundChunk> riff (bool rf64)
        {
            std::optional<sf_count_t> ds64DataSize;
            sf_count_t at = 12;
            for (int n = 0; n < mostChunks && at + 8 <= length; ++n)
            {
                const auto size = number (at + 4, 4, false);
                if (! size.has_value())
                    break;
                if (rf64 && idAt (at, "ds64"))
                    if (auto data = number (at + 16, 8, false))
                        ds64DataSize = (sf_count_t) std::min<juce::uint64> (*data, LLONG_MAX);
                if (idAt (at, "data"))
                {
                    SoundChunk chunk { at + 8, 8, (sf_count_t) *size, { { at + 4, 4, false, 0 } } };
                    if (rf64)
                    {
                        // The 32-bit field of an RF64 means nothing; the ds64 chunk says.
                        chunk.claimedBytes = ds64DataSize;
                        chunk.fields = { { 12 + 8 + 8, 8, false, 0 } };
                    }
                    return chunk;
                }
                at += 8 + (sf_count_t) *size + (sf_count_t) (*size & 1);
            }
            return std::nullopt;
        }

        std::optional<SoundChunk> wave64()
        {
            sf_count_t at = 40;
            for (int n = 0; n < mostChunks && at + 24 <= length; ++n)
            {
                const auto size = number (at + 16, 8, false);
                if (! size.has_value() || *size < 24 || *size > (juce::uint64) LLONG_MAX / 2)
                    break;
                if (idAt (at, "data"))
                    return SoundChunk { at + 24, 0, (sf_count_t) *size - 24, { { at + 16, 8, false, 24 } } };
                at += (sf_count_t) ((*size + 7) & ~juce::uint64 (7));
            }
            return std::nullopt;
        }

        std::optional<SoundChunk> aiff()
        {
            sf_count_t at = 12;
            for (int n = 0; n < mostChunks && at + 8 <= length; ++n)
            {
                const auto size = number (at + 4, 4, true);
                if (! size.has_value())
                    break;
                if (idAt (at, "SSND"))
                {
                    const auto offset = number (at + 8, 4, true).value_or (0);
                    const auto beyond = (sf_count_t) (8 + offset);
                    return SoundChunk { at + 8 + beyond, 8, (sf_count_t) *size - beyond, { { at + 4, 4, true, beyond } } };
                }
                at += 8 + (sf_count_t) *size + (sf_count_t) (*size & 1);
            }
            return std::nullopt;
        }

        std::optional<SoundChunk> caf()
        {
            sf_count_t at = 8;
            for (int n = 0; n < mostChunks && at + 12 <= length; ++n)
            {
                const auto size = number (at + 4, 8, true);
                if (! size.has_value())
                    break;
                if (idAt (at, "data"))
                {
                    SoundChunk chunk { at + 16, 12, std::nullopt, { { at + 4, 8, true, 4 } } };
                    // -1 is CAF's own "to the end of the file", which libsndfile reads so.
                    if (*size != ~juce::uint64 (0))
                        chunk.claimedBytes = (sf_count_t) std::min<juce::uint64> (*size, LLONG_MAX) - 4;
                    return chunk;
                }
                if (*size > (juce::uint64) LLONG_MAX / 2)
                    break;
                at += 12 + (sf_count_t) *size;
            }
            return std::nullopt;
        }

        std::optional<SoundChunk> au()
        {
            const auto offset = number (4, 4, true), size = number (8, 4, true);
            if (! offset.has_value() || ! size.has_value())
                return std::nullopt;
            SoundChunk chunk { (sf_count_t) *offset, 0, std::nullopt, { { 8, 4, true, 0 } } };
            // All ones is AU's own "unknown size", which libsndfile reads to the end.
            if (*size != 0xffffffffu)
                chunk.claimedBytes = (sf_count_t) *size;
            return chunk;
        }

        Stream& stream;
        sf_count_t length;
    };

    // Whether what follows an empty sound chunk is another chunk (an empty take with its
    // metadata after it) rather than audio: a name of four printable characters.
    bool chunkFollows (Stream& stream, const SoundChunk& chunk)
    {
        unsigned char name[4];
        if (chunk.nextChunkHeader == 0 || lengthOf (stream) - chunk.start < chunk.nextChunkHeader || ! readAt (stream, chunk.start, name, 4))
            return false;
        return std::all_of (std::begin (name), std::end (name), [] (unsigned char c)
                            { return c >= 0x20 && c < 0x7f; });
    }

    std::vector<unsigned char> bytesOf (juce::uint64 value, int width, bool bigEndian)
    {
        std::vector<unsigned char> bytes ((size_t) width);
        for (int i = 0; i < width; ++i)
            bytes[(size_t) (bigEndian ? width - 1 - i : i)] = (unsigned char) (value >> (8 * i));
        return bytes;
    }

    // The header's claim set to what the file holds.
    void patchToHold (Stream& stream, const SoundChunk& chunk, sf_count_t heldBytes)
    {
        stream.patches.clear();
        for (const auto& field : chunk.fields)
        {
            const auto widest = field.width == 4 ? (juce::uint64) 0xffffffffu : (juce::uint64) LLONG_MAX;
            stream.patches.push_back ({ field.at, bytesOf (std::min<juce::uint64> ((juce::uint64) (heldBytes + field.beyondSound), widest), field.width, field.bigEndian) });
        }
    }

    // libsndfile's reasons for not opening a file, in the tool's words.
    juce::String whyUnreadable (int error)
    {
        switch (error)
        {
            case SF_ERR_UNRECOGNISED_FORMAT:
                return "it is not a sound file in a format the tool knows";
            case SF_ERR_MALFORMED_FILE:
                return "its header is damaged";
            case SF_ERR_UNSUPPORTED_ENCODING:
                return "its sample encoding is not supported";
            default:
                return "no audio could be decoded from it";
        }
    }

    // The Ogg layer's word for pages it had to skip: audio is missing there.
    juce::String lostOggPages (const juce::String& log)
    {
        juce::int64 skipped = 0;
        bool hole = false;
        for (const auto& line : juce::StringArray::fromLines (log))
        {
            if (line.contains ("Corrupted bitstream"))
                skipped += line.fromFirstOccurrenceOf ("Skipped ", false, false).getLargeIntValue();
            hole = hole || line.contains ("reports a hole");
        }
        if (skipped > 0)
            return juce::String (skipped) + " damaged bytes skipped";
        return hole ? "a page is missing" : juce::String();
    }

    // Walks an Ogg file's pages from its start for as long as they follow one another;
    // `page` is told each page's header and where it ends. Returns where the walk stopped.
    template <typename Function>
    sf_count_t walkOggPages (Stream& stream, Function&& page)
    {
        const auto length = lengthOf (stream);
        sf_count_t at = 0;
        unsigned char header[27];
        while (at + 27 <= length && readAt (stream, at, header, 27) && std::memcmp (header, "OggS", 4) == 0)
        {
            unsigned char lacing[255];
            const int segments = header[26];
            if (! readAt (stream, at + 27, lacing, segments))
                break;
            sf_count_t body = 0;
            for (int i = 0; i < segments; ++i)
                body += lacing[i];
            const auto start = at;
            at += 27 + segments + body;
            page (start, at, header);
        }
        return at;
    }

    // Bytes after an Ogg stream's last page (the one marked as its end), which the Ogg layer
    // skips as it would damage: 0 when the pages run to the end of the file.
    sf_count_t bytesAfterLastOggPage (Stream& stream)
    {
        const auto length = lengthOf (stream);
        sf_count_t endOfLastPage = -1;
        const auto at = walkOggPages (stream, [&] (sf_count_t, sf_count_t end, const unsigned char* header)
                                      {
                                          if ((header[5] & 4) != 0) // the end-of-stream mark
                                              endOfLastPage = end; });
        return endOfLastPage == at && at < length ? length - at : 0;
    }

    // Where each stream of a chained Ogg file (`cat one.ogg two.ogg`) begins: a page that
    // begins a stream after pages that do not (the streams of a multiplexed file all begin
    // together, at its start). One offset for a file of one stream.
    std::vector<sf_count_t> oggStreamStarts (Stream& stream)
    {
        std::vector<sf_count_t> starts;
        bool previousBegan = false;
        walkOggPages (stream, [&] (sf_count_t at, sf_count_t, const unsigned char* header)
                      {
                          const bool begins = (header[5] & 2) != 0; // the beginning-of-stream mark
                          if (at == 0 || (begins && ! previousBegan))
                              starts.push_back (at);
                          previousBegan = begins; });
        return starts;
    }

    // An MPEG audio frame's first bytes, as libsndfile tells an MP3 by them.
    bool isMpegFrameHeader (const unsigned char* b)
    {
        return b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && (b[1] & 0x18) != 0x08 && (b[1] & 0x06) != 0
               && (b[2] & 0xf0) != 0xf0 && (b[2] & 0x0c) != 0x0c;
    }

    // Whether libsndfile knows a file by its first 12 bytes, in the order it looks at them,
    // before it would go looking for a resource fork.
    bool libraryKnowsItsStart (const unsigned char* b, sf_count_t length)
    {
        const auto is = [&] (int at, const char* marker)
        { return std::memcmp (b + at, marker, 4) == 0; };
        const auto zeros = [&] (int at)
        { return b[at] == 0 && b[at + 1] == 0; };
        for (const char* marker : { ".snd", "dns.", "fap ", " paf", "NIST", "riff", "PVF1", "OggS", "fLaC", "2BIT", "LM89" })
            if (is (0, marker))
                return true;
        if (is (0, "FORM"))
            return is (8, "AIFF") || is (8, "AIFC") || is (8, "8SVX") || is (8, "16SV");
        const auto bigEndian = [&] (int at)
        { return (sf_count_t) unsignedAt (b + at, 4, true); };
        return ((is (0, "RIFF") || is (0, "RIFX") || is (0, "RF64")) && is (8, "WAVE"))
               || (is (0, "Crea") && is (4, "tive")) // VOC
               || (b[0] == 0x64 && b[1] == 0xa3 && (b[2] & 0xf8) == 0 && b[3] == 0) // IRCAM
               || (b[0] == 0 && (b[1] & 0xf8) == 0 && b[2] == 0xa3 && b[3] == 0x64)
               || (bigEndian (0) == 1000 && bigEndian (4) == 1 && bigEndian (8) == 1) // MAT4
               || (bigEndian (0) == 0 && unsignedAt (b + 4, 4, false) == 1 && unsignedAt (b + 8, 4, false) == 1)
               || (is (0, "MATL") && is (4, "AB 5"))
               || (is (0, "Exte") && is (4, "nded") && is (8, " Ins")) // XI
               || (is (0, "caff") && is (8, "desc"))
               || (is (0, "ALaw") && is (4, "Soun") && is (8, "dFil")) // WVE
               || (is (0, "Diam") && is (4, "ondW") && is (8, "are ")) // DWD
               || (b[0] == '5' && b[1] == '3' && zeros (2)) // TXW
               || (b[0] == 0xf0 && b[1] == 0x7e && (b[2] & 0x80) == 0 && b[3] == 0x01) // SDS
               || (b[0] == 1 && b[1] == 4) // MPC2K
               || (is (0, "CAT ") && is (8, "REX2"))
               || (b[8] == 0 && b[9] == 2 && zeros (10) && 2 * bigEndian (0) + 12 == length); // HTK
    }

    // Who reads a file. libsndfile, given a file it does not know by its first bytes (an MP3
    // without an ID3 tag among them), looks for a Mac resource fork named after it, which for
    // a stream means "._" and ".AppleDouble/" in the working folder: a FIFO there hung the
    // tool, a file there made every MP3 unreadable. So libsndfile gets only what it knows,
    // libmpg123 takes an MP3 itself, and anything else is refused before either sees it.
    enum class Reader
    {
        library,
        mp3,
        none
    };

    Reader readerFor (Stream& stream)
    {
        const auto length = lengthOf (stream);
        sf_count_t at = 0;
        for (int tags = 0; tags < 64; ++tags)
        {
            unsigned char b[12] {};
            if (! readAt (stream, at, b, sizeof (b)))
                return Reader::none;
            if (libraryKnowsItsStart (b, length))
                return Reader::library;
            if (b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] < 2 || b[3] > 4)
                return isMpegFrameHeader (b) ? Reader::mp3 : Reader::none;
            // An ID3v2 tag, skipped as libsndfile skips it: ten bytes and a size of 28 bits,
            // seven to a byte.
            const auto size = 10 + (((sf_count_t) (b[6] & 0x7f) << 21) | ((b[7] & 0x7f) << 14) | ((b[8] & 0x7f) << 7) | (b[9] & 0x7f));
            if (at + size >= length)
                return Reader::none;
            at += size;
        }
        return Reader::none;
    }

    // What a WAV's format chunk says that no audio can have: libsndfile's word for it is only
    // that it cannot open the file. Empty when the chunk says nothing so plain.
    juce::String wavFormatTrouble (Stream& stream)
    {
        unsigned char head[12];
        if (! readAt (stream, 0, head, sizeof (head)) || (std::memcmp (head, "RIFF", 4) != 0 && std::memcmp (head, "RF64", 4) != 0) || std::memcmp (head + 8, "WAVE", 4) != 0)
            return {};
        const auto length = lengthOf (stream);
        sf_count_t at = 12;
        for (int n = 0; n < 4096 && at + 24 <= length; ++n)
        {
            unsigned char chunk[24];
            if (! readAt (stream, at, chunk, sizeof (chunk)))
                return {};
            const auto size = (sf_count_t) unsignedAt (chunk + 4, 4, false);
            if (std::memcmp (chunk, "fmt ", 4) == 0)
            {
                if (unsignedAt (chunk + 10, 2, false) == 0)
                    return "its header says it has no channels";
                if (unsignedAt (chunk + 12, 4, false) == 0)
                    return "its header gives a sample rate of 0 Hz";
                return {};
            }
            at += 8 + size + (size & 1);
        }
        return {};
    }

    // libmpg123's reasons for stopping, in the tool's words.
    juce::String mp3Trouble (int code)
    {
        return code == MPG123_RESYNC_FAIL     ? juce::String ("the MP3 decoder found no valid frame to go on from")
               : code == MPG123_BAD_OUTFORMAT ? juce::String ("the MP3 decoder met a frame of another rate or channel count")
                                              : "the MP3 decoder stopped (" + juce::String::fromUTF8 (mpg123_plain_strerror (code)).trimCharactersAtEnd (".") + ")";
    }

    constexpr const char* salvageHint = " (--salvage renders what it holds)";
} // namespace

juce::String formatsRead() { return "WAV, RF64, W64, AIFF, CAF, AU, FLAC, Ogg Vorbis, Opus and MP3"; }

Input::Input (std::string inputName, Stream s) : name (std::move (inputName)), stream (std::move (s)) {}

Input::~Input()
{
    closeDecoders();
    if (stream.fd >= 0)
        close (stream.fd);
}

void Input::closeDecoders()
{
    finished = false;
    emptyReads = 0;
    if (file != nullptr)
        sf_close (std::exchange (file, nullptr));
    if (mp3 != nullptr)
        mpg123_delete (std::exchange (mp3, nullptr));
}

std::unique_ptr<Input> Input::open (const std::string& path, bool salvage, juce::String& error)
{
    const int fd = openRegularFile (path, "input file", error);
    if (fd < 0)
        return nullptr;
    Stream s;
    s.fd = fd;
    return opened (std::unique_ptr<Input> (new Input (path, std::move (s))), salvage, error);
}

std::unique_ptr<Input> Input::openMemory (const void* bytes, size_t size, const std::string& name, bool salvage, juce::String& error)
{
    Stream s;
    s.memory = static_cast<const unsigned char*> (bytes);
    s.memorySize = (sf_count_t) size;
    return opened (std::unique_ptr<Input> (new Input (name, std::move (s))), salvage, error);
}

bool Input::openWithLibrary (juce::String& error)
{
    closeDecoders();
    auto& read = links.empty() ? stream : linkStream;
    seekTo (0, SEEK_SET, &read);
    info = {};
    {
        const ChatterCaught caught (chatter);
        file = sf_open_virtual (&virtualIo, SFM_READ, &info, &read);
    }
    if (file == nullptr)
    {
        error = "cannot read " + shown (name) + " as audio: " + whyUnreadable (sf_error (nullptr));
        return false;
    }
    numChannels = info.channels;
    rate = info.samplerate;
    hintedFrames = info.frames == SF_COUNT_MAX ? 0 : info.frames;
    // A PCM container's count was held against the file when it was opened, and a FLAC's
    // against its stream; an Ogg stream's is a guess from its last page.
    const bool binds = (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG && info.frames != SF_COUNT_MAX;
    claimedFrames = binds ? info.frames : -1;
    return true;
}

// A FLAC's STREAMINFO counts its samples, and libsndfile reads no further than that count:
// one that counted half the samples rendered half the file. So libsndfile is shown a count of
// 0, as a stream written without knowing its length has, and reads to the stream's end; the
// count is held against what came out once it has ended.
bool Input::countFlacToItsEnd (juce::String& error)
{
    unsigned char head[26];
    if (! readAt (stream, 0, head, sizeof (head)) || std::memcmp (head, "fLaC", 4) != 0 || (head[4] & 0x7f) != 0)
        return true;
    const auto counted = ((sf_count_t) (head[21] & 0x0f) << 32) | (sf_count_t) unsignedAt (head + 22, 4, true);
    if (counted == 0)
        return true;
    stream.patches = { { 21, { (unsigned char) (head[21] & 0xf0), 0, 0, 0, 0 } } };
    if (! openWithLibrary (error))
        return false;
    claimedFrames = hintedFrames = counted;
    return true;
}

// libsndfile reads the first stream of a chained Ogg file and stops there, as if the file
// ended. Each stream is a whole Ogg file of its own, so each is opened by itself on its part
// of the file, one after the other. Streams of different rates or channel counts cannot make
// one render, and are refused before anything is written.
bool Input::openChain (const std::vector<sf_count_t>& starts, juce::String& error)
{
    links = starts;
    const auto kind = [] (const SF_INFO& i)
    { return juce::String (i.samplerate) + " Hz " + (i.channels == 1 ? juce::String ("mono") : i.channels == 2 ? juce::String ("stereo")
                                                                                                               : juce::String (i.channels) + " channels"); };
    SF_INFO first {};
    sf_count_t total = 0;
    for (size_t i = 0; i < links.size(); ++i)
    {
        if (! openLink (i, error))
            return false;
        if (i == 0)
            first = info;
        else if (info.samplerate != first.samplerate || info.channels != first.channels)
        {
            error = shown (name) + " chains " + juce::String (links.size()) + " Ogg streams that differ: the first is " + kind (first) + ", stream " + juce::String (i + 1) + " is " + kind (info) + "; one render takes one rate and channel count";
            return false;
        }
        total += hintedFrames;
    }
    if (! openLink (0, error))
        return false;
    chatter.clear(); // what the libraries said of each stream once is said again as it is read
    hintedFrames = total;
    return true;
}

bool Input::openLink (size_t index, juce::String& error)
{
    const auto start = links[index];
    const auto end = index + 1 < links.size() ? links[index + 1] : lengthOf (stream);
    linkStream = stream;
    if (stream.memory != nullptr)
    {
        linkStream.memory = stream.memory + start;
        linkStream.memorySize = end - start;
        linkStream.memoryPosition = 0;
    }
    else
    {
        linkStream.windowStart = start;
        linkStream.windowLength = end - start;
    }
    link = index;
    if (! openWithLibrary (error))
    {
        error += " (in its stream " + juce::String (index + 1) + " of " + juce::String (links.size()) + ")";
        return false;
    }
    return true;
}

std::unique_ptr<Input> Input::opened (std::unique_ptr<Input> input, bool salvage, juce::String& error)
{
    const auto reader = readerFor (input->stream);
    if (reader == Reader::none)
    {
        error = "cannot read " + shown (input->name) + " as audio: " + whyUnreadable (SF_ERR_UNRECOGNISED_FORMAT);
        return nullptr;
    }
    if (reader == Reader::mp3)
        return input->openMp3 (error) ? std::move (input) : nullptr;

    const auto chunk = HeaderReader (input->stream).find();
    const auto length = lengthOf (input->stream);
    const bool readable = input->openWithLibrary (error);
    if (! readable)
        if (const auto why = wavFormatTrouble (input->stream); why.isNotEmpty())
            error = "cannot read " + shown (input->name) + " as audio: " + why;
    const int format = input->info.format & SF_FORMAT_TYPEMASK;
    if (readable && ! isRead (input->info.format))
    {
        error = shown (input->name) + " is in the " + libraryNameOf (input->info.format) + " format, which the tool does not read: it cannot tell whether such a file is whole (it reads " + formatsRead() + ")";
        return nullptr;
    }
    if (readable && format == SF_FORMAT_OGG)
    {
        input->trailingBytes = bytesAfterLastOggPage (input->stream);
        if (const auto starts = oggStreamStarts (input->stream); starts.size() > 1)
            return input->openChain (starts, error) ? std::move (input) : nullptr;
    }
    if (readable && format == SF_FORMAT_FLAC)
        return input->countFlacToItsEnd (error) ? std::move (input) : nullptr;
    if (readable && format == SF_FORMAT_MPEG)
        return input->openMp3 (error) ? std::move (input) : nullptr;
    if (! chunk.has_value())
        return readable ? std::move (input) : nullptr;

    // A PCM container: its header's claim against what the file holds.
    const int frameBytes = readable ? bytesPerFrame (input->info) : 0;
    const auto held = std::max<sf_count_t> (0, length - chunk->start);
    const auto heldFrames = frameBytes > 0 ? held / frameBytes : 0;
    const auto claimed = chunk->claimedBytes.value_or (held);
    const auto inFrames = [&] (sf_count_t bytes)
    { return frameBytes > 0 ? juce::String (bytes / frameBytes) + " frames" : juce::String (bytes) + " bytes of audio"; };

    juce::String problem;
    if (readable && claimed <= 0 && input->info.frames == 0 && heldFrames > 0 && ! chunkFollows (input->stream, *chunk))
        problem = shown (input->name) + " is an unfinished recording: its header was never completed and says it holds no audio, the file holds " + juce::String (heldFrames) + " frames";
    else if (claimed > held && (! readable || frameBytes == 0 || input->info.frames < claimed / frameBytes))
        problem = shown (input->name) + " is truncated: its header claims " + inFrames (std::max<sf_count_t> (claimed, 0)) + ", the file holds " + inFrames (held).upToFirstOccurrenceOf (" ", false, false);
    if (problem.isEmpty())
        return readable ? std::move (input) : nullptr;
    if (! salvage)
    {
        error = problem + salvageHint;
        return nullptr;
    }

    // Salvage: the same file read through a header that claims what it holds.
    const auto wholeBytes = frameBytes > 0 ? heldFrames * frameBytes : held;
    patchToHold (input->stream, *chunk, wholeBytes);
    if (! input->openWithLibrary (error))
        return nullptr;
    input->salvaged = problem + "; rendering what it holds";
    return input;
}

bool Input::openMp3 (juce::String& error)
{
    closeDecoders();
    seekTo (0, SEEK_SET, &stream);
    const auto failed = [&] (const juce::String& why)
    {
        error = "cannot read " + shown (name) + " as audio: " + why;
        return false;
    };
    int status = MPG123_OK;
    mp3 = mpg123_new (nullptr, &status);
    if (mp3 == nullptr)
        return failed ("the MP3 decoder could not start");
    // Quiet: the decoder's complaints become one line of ours. Gapless, as libsndfile reads
    // MP3, so the frames are the encoder's input.
    // Not skipping what is not a frame, either: a stream with a hole in it (bytes cut out of
    // its middle) went on after it with a click and no word. Where the decoder loses its
    // frames, lostMp3Frames() tells a hole from a tag after the last frame.
    mpg123_param (mp3, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_NO_RESYNC, 0.0);
    mpg123_param (mp3, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
    mpg123_param (mp3, MPG123_VERBOSE, 0, 0.0);
    long mp3Rate = 0;
    int channelCount = 0, encoding = 0;
    if (mpg123_replace_reader_handle (mp3, mp3Read, mp3Seek, nullptr) != MPG123_OK
        || mpg123_open_handle (mp3, &stream) != MPG123_OK
        || mpg123_getformat (mp3, &mp3Rate, &channelCount, &encoding) != MPG123_OK)
        return failed (whyUnreadable (SF_ERR_SYSTEM));
    mpg123_format_none (mp3);
    mpg123_format (mp3, mp3Rate, channelCount, MPG123_ENC_FLOAT_32);
    numChannels = channelCount;
    rate = (int) mp3Rate;
    // Without a Xing or Info frame this is a guess from the first frame: a hint, not a limit.
    hintedFrames = std::max<off_t> (0, mpg123_length (mp3));
    return true;
}

// Where the decoder lost its frames, it looks on: frames further on mean a hole in the
// stream, and so does trouble; a clean end, only what follows the last frame (an APE tag,
// padding), which is not audio lost. Returns the decoder's state at the end of the look.
int Input::lookPastLostFrames (bool& framesFollow)
{
    mpg123_param (mp3, MPG123_REMOVE_FLAGS, MPG123_NO_RESYNC, 0.0);
    std::vector<float> scratch ((size_t) (framesPerTransfer * numChannels));
    framesFollow = false;
    for (int empty = 0; empty <= mostEmptyReads; ++empty)
    {
        size_t bytes = 0;
        const auto status = mpg123_read (mp3, scratch.data(), scratch.size() * sizeof (float), &bytes);
        framesFollow = bytes > 0;
        if (framesFollow || (status != MPG123_OK && status != MPG123_NEW_FORMAT))
            return status;
    }
    return MPG123_ERR;
}

juce::String Input::libraryLog() const { return chatter + logOf (file); }

sf_count_t Input::decode (float* destination, sf_count_t frames)
{
    while (mp3 == nullptr)
    {
        const auto n = std::max<sf_count_t> (0, sf_readf_float (file, destination, frames));
        finished = n == 0;
        // The library clears its error at the next call; keep the first one.
        if (decoderError.isEmpty() && sf_error (file) != SF_ERR_NO_ERROR)
            decoderError = asText (sf_strerror (file), false).fromFirstOccurrenceOf ("Error : ", false, false).trim().trimCharactersAtEnd (".");
        if (n > 0 || link + 1 >= links.size() || decoderError.isNotEmpty())
            return n;
        // The next stream of a chain; what the library said of this one is kept.
        chatter += logOf (file);
        juce::String error;
        if (! openLink (link + 1, error))
        {
            decoderError = error;
            return 0;
        }
    }

    size_t bytes = 0;
    const ChatterCaught caught (chatter);
    const auto status = mpg123_read (mp3, destination, (size_t) (frames * numChannels) * sizeof (float), &bytes);
    finished = status != MPG123_OK && status != MPG123_NEW_FORMAT;
    if (status == MPG123_NEW_FORMAT)
    {
        long newRate = 0;
        int newChannels = 0, encoding = 0;
        mpg123_getformat (mp3, &newRate, &newChannels, &encoding);
        if ((newRate != rate || newChannels != numChannels) && decoderError.isEmpty())
            decoderError = "the MP3 stream changes its rate or channels";
    }
    else if (status == MPG123_ERR && mpg123_errcode (mp3) == MPG123_OUT_OF_SYNC && decoderError.isEmpty())
    {
        const auto near = mpg123_tell_stream (mp3);
        bool framesFollow = false;
        if (const auto after = lookPastLostFrames (framesFollow); framesFollow)
            decoderError = "the MP3 decoder lost its frames near byte " + juce::String ((juce::int64) near) + ", where bytes are missing or damaged,";
        else if (after != MPG123_DONE)
            decoderError = mp3Trouble (mpg123_errcode (mp3));
    }
    else if (status != MPG123_OK && status != MPG123_DONE && decoderError.isEmpty())
        decoderError = mp3Trouble (mpg123_errcode (mp3));
    return (sf_count_t) (bytes / sizeof (float)) / numChannels;
}

sf_count_t Input::read (float* interleaved, sf_count_t numFrames)
{
    const auto wanted = (size_t) (numFrames * numChannels);
    size_t given = 0;
    while (given < wanted)
    {
        if (bufferedStart == bufferedEnd)
        {
            // A decoder that has said it ended (or failed, with its last frames) is not asked
            // again: past a hole an MP3 decoder would go on.
            if (finished)
                break;
            buffered.resize ((size_t) (framesPerTransfer * numChannels));
            bufferedStart = 0;
            bufferedEnd = (size_t) decode (buffered.data(), framesPerTransfer) * (size_t) numChannels;
            // The decoder has nothing more only when it says so: an MP3 decoder may hand out
            // nothing while it finds its format, so it is asked until it reports the end.
            if (bufferedEnd == 0 && ! finished && ++emptyReads > mostEmptyReads && decoderError.isEmpty())
                decoderError = "the decoder stopped giving audio";
            if (bufferedEnd == 0 && (finished || emptyReads > mostEmptyReads))
                break;
            if (bufferedEnd == 0)
                continue;
            emptyReads = 0;
        }
        const auto n = std::min (wanted - given, bufferedEnd - bufferedStart);
        std::copy_n (buffered.data() + bufferedStart, n, interleaved + given);
        given += n;
        bufferedStart += n;
    }
    framesGiven += (sf_count_t) given / numChannels;
    return (sf_count_t) given / numChannels;
}

juce::String Input::damage (sf_count_t framesRead) const
{
    const auto where = " after " + juce::String ((juce::int64) framesRead) + " frames";
    if (decoderError.isNotEmpty())
        return shown (name) + " is damaged: " + decoderError + where;
    if (const int error = stream.lastErrno != 0 ? stream.lastErrno : linkStream.lastErrno; error != 0)
        return "reading " + shown (name) + " failed: " + systemError (error) + where;
    if (file == nullptr)
        return {};
    // A FLAC stream's header counts its frames exactly, and so does a PCM container's, which
    // was held against the file when it was opened: fewer frames at the end mean the file was
    // cut while it was read. Ogg holds no count that binds. (A FLAC written without knowing
    // its length says 0: no claim.)
    if (claimedFrames >= 0 && framesRead < claimedFrames)
        return shown (name) + " is truncated: its header claims " + juce::String ((juce::int64) claimedFrames) + " frames, the file holds " + juce::String ((juce::int64) framesRead);
    if (const auto lost = lostOggPages (libraryLog()); lost.isNotEmpty() && trailingBytes == 0)
        return shown (name) + " is damaged: the Ogg stream lost sync (" + lost + ")";
    return {};
}

juce::String Input::remark() const
{
    if (claimedFrames >= 0 && framesGiven > claimedFrames)
        return shown (name) + " holds " + juce::String ((juce::int64) framesGiven) + " frames, more than the " + juce::String ((juce::int64) claimedFrames) + " its header counts; all of them were rendered";
    if (trailingBytes > 0)
        return shown (name) + " has " + juce::String (trailingBytes) + " bytes of something else after its last Ogg page; the audio before them is whole and was rendered";
    return {};
}

Decoded decodeMemory (const void* bytes, size_t size, bool salvage)
{
    Decoded decoded;
    auto input = Input::openMemory (bytes, size, "the input", salvage, decoded.message);
    if (input == nullptr)
        return decoded;
    if (input->channels() < 1 || input->channels() > 2 || input->sampleRate() <= 0)
    {
        decoded.message = "the input has " + juce::String (input->channels()) + " channels at " + juce::String (input->sampleRate()) + " Hz";
        return decoded;
    }
    std::vector<float> frames ((size_t) (4096 * input->channels()));
    for (sf_count_t n; (n = input->read (frames.data(), 4096)) > 0;)
        decoded.frames += n;
    decoded.channels = input->channels();
    decoded.sampleRate = input->sampleRate();
    decoded.message = input->damage (decoded.frames);
    decoded.ok = decoded.message.isEmpty() || salvage;
    if (decoded.message.isEmpty())
        decoded.message = input->warning();
    return decoded;
}

//==============================================================================
Output::Output (std::string pathToWrite, std::string temporary, int fd)
    : path (std::move (pathToWrite)), temporaryPath (std::move (temporary))
{
    stream.fd = fd;
}

Output::~Output() { discard(); }

std::string temporaryPatternFor (const std::string& path)
{
    const auto name = nameOf (path);
    const std::string suffix = ".partial-XXXXXX";
    constexpr size_t shortName = 32;
    const auto longest = std::max (name.size(), shortName);
    const auto kept = std::min (name.size(), longest - suffix.size() - 1);
    return folderOf (path) + "/." + name.substr (0, kept) + suffix;
}

std::unique_ptr<Output> Output::create (const std::string& path, int format, int channels, int sampleRate, juce::String& error)
{
    if (auto refused = whyNotReplaceable (path); refused.isNotEmpty())
    {
        error = refused;
        return nullptr;
    }

    // Hidden, beside the output, so that the final rename never crosses file systems.
    auto pattern = temporaryPatternFor (path);
    const auto mode = outputMode (path);
    std::unique_ptr<Output> output;
    {
        const SignalsHeld held;
        const int fd = mkostemp (pattern.data(), O_CLOEXEC);
        if (fd < 0)
        {
            error = "cannot write beside " + shown (path) + ": " + systemError (errno);
            return nullptr;
        }
        output.reset (new Output (path, pattern, fd));
        recordPending (pattern, output->recorded);
    }
    fchmod (output->stream.fd, mode);
    output->channels = channels;
    output->pending.reserve ((size_t) (framesPerTransfer * channels));

    // A WAV's sizes are 32 bits: past 4 GiB they would wrap, and readers would see a minute of
    // a three-hour file. Written as RF64, libsndfile makes it a plain WAV at the end if it fits.
    const bool wav = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = wav ? (format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64 : format;
    output->file = sf_open_virtual (&virtualIo, SFM_WRITE, &info, &output->stream);
    if (output->file == nullptr)
    {
        error = "cannot write " + shown (path) + ": " + asText (sf_strerror (nullptr), false).trimCharactersAtEnd (".");
        return nullptr;
    }
    if (wav)
        sf_command (output->file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // The pedal's output never leaves [-1, 1]; should a sample ever do so, clip it rather
    // than let it wrap around in an integer format.
    sf_command (output->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return output;
}

bool Output::write (const float* interleaved, sf_count_t numFrames)
{
    pending.insert (pending.end(), interleaved, interleaved + numFrames * channels);
    return pending.size() < (size_t) (framesPerTransfer * channels) || flush();
}

bool Output::flush()
{
    const auto frames = (sf_count_t) pending.size() / channels;
    const bool written = frames == 0 || sf_writef_float (file, pending.data(), frames) == frames;
    pending.clear();
    return written;
}

juce::String Output::writeError() const
{
    const int error = stream.lastErrno;
    if (error == ENOSPC || error == EDQUOT)
        return "the disk is full: cannot write " + shown (path);
    if (error != 0)
        return "writing " + shown (path) + " failed: " + systemError (error);
    return "writing " + shown (path) + " failed";
}

bool Output::commit (juce::String& error)
{
    const bool flushed = flush();
    const bool finished = sf_close (file) == 0 && flushed && stream.lastErrno == 0;
    file = nullptr;
    if (! finished || fsync (stream.fd) != 0 || close (std::exchange (stream.fd, -1)) != 0)
    {
        if (stream.lastErrno == 0)
            stream.lastErrno = errno;
        error = writeError();
        return false;
    }

    // The path may have changed while the render ran: replace only a file or a link.
    if (auto refused = whyNotReplaceable (path); refused.isNotEmpty())
    {
        error = refused;
        return false;
    }

    const SignalsHeld held;
    if (rename (temporaryPath.c_str(), path.c_str()) != 0)
    {
        error = "cannot replace " + shown (path) + ": " + systemError (errno);
        return false;
    }
    committed = true;
    if (recorded)
        forgetPending();
    // The rename lives in the folder: until the folder reaches the disk, a power cut may
    // bring back the old take, or no file at all.
    if (const int folder = open (folderOf (path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0)
    {
        fsync (folder);
        close (folder);
    }
    return true;
}

void Output::discard()
{
    if (file != nullptr)
        sf_close (std::exchange (file, nullptr));
    if (stream.fd >= 0)
        close (std::exchange (stream.fd, -1));
    if (committed)
        return;

    const SignalsHeld held;
    unlink (temporaryPath.c_str());
    if (recorded)
        forgetPending();
    recorded = false;
    committed = true; // nothing left to remove
}

void removeTemporaryFilesOnSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = removePendingAndEnd;
    action.sa_flags = (int) SA_RESETHAND;
    sigemptyset (&action.sa_mask);
    forEachEndingSignal ([&] (int s)
                         {
                             // A signal the parent ignored (nohup) stays ignored.
                             struct sigaction previous {};
                             if (sigaction (s, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
                                 sigaction (s, &action, nullptr); });
    std::signal (SIGPIPE, SIG_IGN);
}
} // namespace sound_files

/*
 * Opens, reads and writes sound files with libsndfile on POSIX descriptors that this code opens
 * and checks itself. Input decodes through a buffer and afterwards explains truncation or damage
 * from libsndfile's log, the decoder's error and the saved errno. Output collects samples into
 * large transfers to a hidden temporary file; commit finishes that file and renames it over the
 * target, while discard, which the destructor also calls, removes it. One temporary path at a time
 * is also recorded in process-wide memory, so that a signal handler can delete it once
 * removeTemporaryFilesOnSignals has installed that handler.
 */
#include "SoundFiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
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

    juce::String systemError (int error) { return juce::String::fromUTF8 (std::strerror (error)); }

    // libsndfile's messages end in a full stop and may run over lines; ours are one line.
    juce::String oneLine (const char* text)
    {
        // Carriage return and line feed each become one space; replaceCharacters pairs the two
        // strings by position, so they must stay equally long.
        return juce::String::fromUTF8 (text).replaceCharacters ("\r\n", "  ").trim().trimCharactersAtEnd (".");
    }

    //==========================================================================
    // libsndfile reads and writes through these, on descriptors we opened and checked.
    Descriptor& descriptorOf (void* user) { return *static_cast<Descriptor*> (user); }

    // The -1 tells libsndfile that the length could not be found.
    sf_count_t fileLength (void* user)
    {
        struct stat status
        {
        };
        return fstat (descriptorOf (user).fd, &status) == 0 ? (sf_count_t) status.st_size : -1;
    }

    sf_count_t seekTo (sf_count_t offset, int whence, void* user)
    {
        return (sf_count_t) lseek (descriptorOf (user).fd, (off_t) offset, whence);
    }

    sf_count_t position (void* user) { return (sf_count_t) lseek (descriptorOf (user).fd, 0, SEEK_CUR); }

    // Repeats until count bytes are there, because read may deliver fewer than asked. A short
    // result means end of file or an error; only an error sets lastErrno, which is how damage
    // tells the two apart later.
    sf_count_t readBytes (void* destination, sf_count_t count, void* user)
    {
        auto& d = descriptorOf (user);
        sf_count_t done = 0;
        while (done < count)
        {
            const auto n = ::read (d.fd, static_cast<char*> (destination) + done, (size_t) (count - done));
            // A signal arrived before any byte was transferred; nothing is lost, so try again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                if (n < 0)
                    d.lastErrno = errno;
                break;
            }
            done += n;
        }
        return done;
    }

    sf_count_t writeBytes (const void* source, sf_count_t count, void* user)
    {
        auto& d = descriptorOf (user);
        sf_count_t done = 0;
        while (done < count)
        {
            const auto n = ::write (d.fd, static_cast<const char*> (source) + done, (size_t) (count - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                // A write that returns 0 sets no errno, so it is recorded as EIO. Otherwise
                // writeError and commit would see no cause, and retrying could loop forever.
                d.lastErrno = n < 0 ? errno : EIO;
                break;
            }
            done += n;
        }
        return done;
    }

    // Frames read or written in one go: a few hundred kilobytes.
    constexpr sf_count_t framesPerTransfer = 1 << 15;

    // The user pointer that goes with these callbacks must be a Descriptor that stays at its
    // address until sf_close, since descriptorOf casts it back unchecked.
    SF_VIRTUAL_IO virtualIo { fileLength, seekTo, readBytes, writeBytes, position };

    //==========================================================================
    // The one unfinished output a signal may have to remove. A handler may only read
    // lock-free atomics and plain memory written before it was armed.
    constexpr size_t pendingPathCapacity = 4096;
    char pendingPath[pendingPathCapacity];
    // pendingTaken reserves the path buffer for one output, and pendingArmed tells the handler
    // that the buffer holds a complete path. They are separate because the buffer has to be
    // reserved before it is filled.
    std::atomic<bool> pendingArmed { false };
    std::atomic<bool> pendingTaken { false };
    static_assert (std::atomic<bool>::is_always_lock_free);

    const int cleanupSignals[] = { SIGINT, SIGTERM, SIGHUP };

    extern "C" void removePendingAndEnd (int signalNumber)
    {
        // unlink and raise are both async-signal-safe, which anything added to this handler must
        // be too.
        if (pendingArmed.load())
            unlink (pendingPath);
        // SA_RESETHAND has put back the default action, and the signal is blocked while this
        // runs: raised again, it ends the process as it would have once the handler returns.
        raise (signalNumber);
    }

    // Holds off the cleanup signals while a temporary file and its record change together.
    struct SignalsHeld
    {
        // Saves the calling thread's signal mask so that the destructor can restore it exactly,
        // including signals that were blocked already. A signal that arrives meanwhile stays
        // pending and is delivered after the restore.
        SignalsHeld()
        {
            sigset_t held;
            sigemptyset (&held);
            for (int s : cleanupSignals)
                sigaddset (&held, s);
            pthread_sigmask (SIG_BLOCK, &held, &previous);
        }
        ~SignalsHeld() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }
        sigset_t previous;
    };

    void recordPending (const std::string& temporaryPath, bool& recorded)
    {
        bool expected = false;
        // The strict comparison leaves room for the terminating zero, so the longest path is 4095
        // bytes. It comes first, so that a path that is too long does not take the slot. An output
        // that gets no slot still works, but the signal handler does not know its file.
        recorded = temporaryPath.size() < pendingPathCapacity && pendingTaken.compare_exchange_strong (expected, true);
        if (! recorded)
            return;
        std::memcpy (pendingPath, temporaryPath.c_str(), temporaryPath.size() + 1);
        // Armed only after the copy, so the handler cannot see a half-written path.
        pendingArmed.store (true);
    }

    void forgetPending()
    {
        // Disarm before giving up the slot; the other way round, another output could overwrite
        // the path while the handler may still use it.
        pendingArmed.store (false);
        pendingTaken.store (false);
    }

    // "a/b.wav" gives "a", "/b.wav" gives "/" and "b.wav" gives ".", so the result is never empty
    // for a path that names a file in one of these ways.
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

    // The mode a new file gets from the user's umask, as any program's output does.
    mode_t newFileMode()
    {
        // umask can be read only by setting it, so the old value is put back at once. With a mask
        // of 022 the result is 0644.
        const mode_t mask = umask (0);
        umask (mask);
        return (mode_t) (0666 & ~mask);
    }
} // namespace

juce::String shown (const std::string& path) { return juce::String::fromUTF8 (path.c_str(), (int) path.size()); }

int openRegularFile (const std::string& path, const char* what, juce::String& error)
{
    struct stat status
    {
    };
    // stat follows links, so a link to a regular file is accepted as input.
    if (stat (path.c_str(), &status) != 0)
    {
        error = errno == ENOENT ? "no such " + juce::String (what) + ": " + shown (path)
                                : "cannot open the " + juce::String (what) + " " + shown (path) + ": " + systemError (errno);
        return -1;
    }
    if (! S_ISREG (status.st_mode))
    {
        error = "the " + juce::String (what) + " " + shown (path) + " is " + kindOf (status.st_mode) + ", not a regular file";
        return -1;
    }

    // Non-blocking, so that a file swapped for a FIFO after the check cannot hang the open.
    const int fd = open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        error = "cannot open the " + juce::String (what) + " " + shown (path) + ": " + systemError (errno);
        return -1;
    }
    // Checks the opened descriptor itself, since the path may lead to another file by now than the
    // one stat saw.
    if (fstat (fd, &status) != 0 || ! S_ISREG (status.st_mode))
    {
        close (fd);
        error = "the " + juce::String (what) + " " + shown (path) + " is not a regular file";
        return -1;
    }
    // Non-blocking mode was wanted for the open alone; the reads that follow use the descriptor in
    // ordinary mode.
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// An empty string means that nothing stands in the way. lstat looks at a link itself, because
// rename replaces the link and not its target. A path that does not exist, or that lstat cannot
// examine, passes too, and any real obstacle then shows up when the temporary file is made or
// renamed.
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
                // Tells truncation to give its sizes in bytes, as no frame count can be derived
                // from them.
                return 0;
        }
    }

    // libsndfile reports a sound chunk that claims more than the file holds in its log, as
    // "data : 576000 (should be 299920)" (WAV, W64, RF64, CAF) or "SSND : ..." (AIFF), and
    // then reads only what is there. Returns the two sizes, or nothing.
    std::optional<std::pair<juce::int64, juce::int64>> claimedAndHeldBytes (const juce::String& log)
    {
        for (const auto& line : juce::StringArray::fromLines (log))
        {
            const auto chunk = line.upToFirstOccurrenceOf (":", false, false).trim();
            const auto sizes = line.fromFirstOccurrenceOf (":", false, false);
            // getLargeIntValue stops at the first character that is not a digit, so the closing
            // bracket does no harm. The claimed size comes first in the pair, the held size
            // second.
            if ((chunk == "data" || chunk == "SSND") && sizes.contains ("(should be "))
                return std::pair { sizes.upToFirstOccurrenceOf ("(", false, false).trim().getLargeIntValue(),
                                   sizes.fromFirstOccurrenceOf ("(should be ", false, false).getLargeIntValue() };
        }
        return std::nullopt;
    }

    // The Ogg layer's word for pages it had to skip: audio is missing there.
    juce::String lostOggPages (const juce::String& log)
    {
        juce::int64 skipped = 0;
        bool hole = false;
        for (const auto& line : juce::StringArray::fromLines (log))
        {
            // The counts add up over the whole log: 100 and 50 skipped bytes are reported as 150.
            // A hole is mentioned only when no bytes were counted.
            if (line.contains ("Corrupted bitstream"))
                skipped += line.fromFirstOccurrenceOf ("Skipped ", false, false).getLargeIntValue();
            hole = hole || line.contains ("reports a hole");
        }
        if (skipped > 0)
            return juce::String (skipped) + " damaged bytes skipped";
        return hole ? "a page is missing" : juce::String();
    }
} // namespace

Input::Input (std::string pathToRead, int fd) : path (std::move (pathToRead)), descriptor { fd, 0 } {}

Input::~Input()
{
    // libsndfile may still use the callbacks while closing, so the descriptor is closed after it.
    // The file is null when open failed half way.
    if (file != nullptr)
        sf_close (file);
    close (descriptor.fd);
}

std::unique_ptr<Input> Input::open (const std::string& path, juce::String& error)
{
    const int fd = openRegularFile (path, "input file", error);
    if (fd < 0)
        return nullptr;

    // The Input owns the descriptor from here on, so the failure return below closes it as well.
    // It must exist before sf_open_virtual, which keeps the address of its descriptor member.
    std::unique_ptr<Input> input (new Input (path, fd));
    input->file = sf_open_virtual (&virtualIo, SFM_READ, &input->info, &input->descriptor);
    if (input->file == nullptr)
    {
        error = "cannot read " + shown (path) + " as audio: " + oneLine (sf_strerror (nullptr));
        return nullptr;
    }
    return input;
}

juce::String Input::log() const
{
    std::vector<char> text (1 << 16, '\0');
    // One byte less than the buffer is offered, so the last zero remains as a terminator.
    sf_command (file, SFC_GET_LOG_INFO, text.data(), (int) text.size() - 1);
    return juce::String::fromUTF8 (text.data());
}

// Can be asked before any audio is read, since it relies on what libsndfile logged while opening.
// An empty string means the log names no such mismatch.
juce::String Input::truncation() const
{
    const auto sizes = claimedAndHeldBytes (log());
    if (! sizes.has_value())
        return {};

    const auto [claimed, held] = *sizes;
    const int frameBytes = bytesPerFrame (info);
    if (frameBytes == 0)
        return shown (path) + " is truncated: its header claims " + juce::String (claimed) + " bytes of audio, the file holds " + juce::String (held);

    // An AIFF sound chunk starts with 8 bytes of offset and block size before the samples.
    const juce::int64 header = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? 8 : 0;
    // A claim of 576000 bytes of 24-bit stereo is 576000 / 6 = 96000 frames; in an AIFF the same
    // audio is claimed as 576008. The max keeps a claim smaller than the chunk's own header from
    // going negative.
    const auto claimedFrames = std::max<juce::int64> (0, claimed - header) / frameBytes;
    return shown (path) + " is truncated: its header claims " + juce::String (claimedFrames) + " frames, the file holds " + juce::String ((juce::int64) info.frames);
}

// Serves requests of any size from a buffer of 32768 frames and refills it when it is used up.
// Samples left over stay for the next call. Fewer frames than asked for means that the decoder
// delivered no more; the rest of the destination is left untouched.
sf_count_t Input::read (float* interleaved, sf_count_t numFrames)
{
    const auto wanted = (size_t) (numFrames * info.channels);
    size_t given = 0;
    while (given < wanted)
    {
        if (bufferedStart == bufferedEnd)
        {
            buffered.resize ((size_t) (framesPerTransfer * info.channels));
            bufferedStart = 0;
            // A negative count is treated as zero, which ends the loop below.
            bufferedEnd = (size_t) std::max<sf_count_t> (0, sf_readf_float (file, buffered.data(), framesPerTransfer)) * (size_t) info.channels;
            // The library clears its error at the next call; keep the first one.
            if (decoderError.isEmpty() && sf_error (file) != SF_ERR_NO_ERROR)
                decoderError = oneLine (sf_strerror (file)).fromFirstOccurrenceOf ("Error : ", false, false);
            if (bufferedEnd == 0)
                break;
        }
        const auto n = std::min (wanted - given, bufferedEnd - bufferedStart);
        std::copy_n (buffered.data() + bufferedStart, n, interleaved + given);
        given += n;
        bufferedStart += n;
    }
    return (sf_count_t) given / info.channels;
}

// Meant for after the last read, with the number of frames received in total. The most specific
// cause is tested first, because a decoder or read error usually leaves the frame count short too
// and would otherwise be reported as mere truncation.
juce::String Input::damage (sf_count_t framesRead) const
{
    const auto where = " after " + juce::String ((juce::int64) framesRead) + " of " + juce::String ((juce::int64) info.frames) + " frames";
    if (decoderError.isNotEmpty())
        return shown (path) + " is damaged: " + decoderError + where;
    if (descriptor.lastErrno != 0)
        return "reading " + shown (path) + " failed: " + systemError (descriptor.lastErrno) + where;
    if (framesRead < info.frames)
        return shown (path) + " is truncated: its header claims " + juce::String ((juce::int64) info.frames) + " frames, the file holds " + juce::String ((juce::int64) framesRead);
    if (const auto lost = lostOggPages (log()); lost.isNotEmpty())
        return shown (path) + " is damaged: the Ogg stream lost sync (" + lost + ")";
    return {};
}

//==============================================================================
Output::Output (std::string pathToWrite, std::string temporary, int fd)
    : path (std::move (pathToWrite)), temporaryPath (std::move (temporary)), descriptor { fd, 0 }
{
}

Output::~Output() { discard(); }

std::unique_ptr<Output> Output::create (const std::string& path, int format, int channels, int sampleRate, juce::String& error)
{
    if (auto refused = whyNotReplaceable (path); refused.isNotEmpty())
    {
        error = refused;
        return nullptr;
    }

    // Hidden, beside the output, so that the final rename never crosses file systems.
    auto pattern = folderOf (path) + "/." + nameOf (path) + ".partial-XXXXXX";
    std::unique_ptr<Output> output;
    {
        // Covers creation and recording together, so that a signal to this thread cannot end the
        // process while the file exists but is not yet recorded.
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
    // mkostemp creates the file readable and writable by its owner alone, and the rename would
    // carry that mode over to the output.
    fchmod (output->descriptor.fd, newFileMode());
    output->channels = channels;
    output->pending.reserve ((size_t) (framesPerTransfer * channels));

    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    output->file = sf_open_virtual (&virtualIo, SFM_WRITE, &info, &output->descriptor);
    // Returning destroys the Output, whose discard closes the descriptor and removes the temporary
    // file.
    if (output->file == nullptr)
    {
        error = "cannot write " + shown (path) + ": " + oneLine (sf_strerror (nullptr));
        return nullptr;
    }
    // The pedal's output never leaves [-1, 1]; should a sample ever do so, clip it rather
    // than let it wrap around in an integer format.
    sf_command (output->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return output;
}

// True may only mean that the samples are queued: a full disk can surface in a later write or in
// commit. Samples go out once 32768 frames have gathered.
bool Output::write (const float* interleaved, sf_count_t numFrames)
{
    pending.insert (pending.end(), interleaved, interleaved + numFrames * channels);
    return pending.size() < (size_t) (framesPerTransfer * channels) || flush();
}

bool Output::flush()
{
    const auto frames = (sf_count_t) pending.size() / channels;
    const bool written = frames == 0 || sf_writef_float (file, pending.data(), frames) == frames;
    // Cleared after a failure as well, so the same samples are not written twice; the caller has
    // to stop on false.
    pending.clear();
    return written;
}

juce::String Output::writeError() const
{
    const int error = descriptor.lastErrno;
    if (error == ENOSPC || error == EDQUOT)
        return "the disk is full: cannot write " + shown (path);
    if (error != 0)
        return "writing " + shown (path) + " failed: " + systemError (error);
    return "writing " + shown (path) + " failed";
}

// The order matters: the queued samples go out, sf_close completes the headers through the still
// open descriptor, fsync brings the data to disk, and only then does the rename make it visible.
// On failure the temporary file stays until discard or the destructor removes it.
bool Output::commit (juce::String& error)
{
    const bool flushed = flush();
    const bool finished = sf_close (file) == 0 && flushed && descriptor.lastErrno == 0;
    file = nullptr;
    // The exchange marks the descriptor as closed even if close reports an error, so discard does
    // not close the same number again.
    if (! finished || fsync (descriptor.fd) != 0 || close (std::exchange (descriptor.fd, -1)) != 0)
    {
        if (descriptor.lastErrno == 0)
            descriptor.lastErrno = errno;
        error = writeError();
        return false;
    }

    // The path may have changed while the render ran: replace only a file or a link.
    if (auto refused = whyNotReplaceable (path); refused.isNotEmpty())
    {
        error = refused;
        return false;
    }

    // The rename and the dropped record belong together: a signal to this thread waits until both
    // are done.
    const SignalsHeld held;
    if (rename (temporaryPath.c_str(), path.c_str()) != 0)
    {
        error = "cannot replace " + shown (path) + ": " + systemError (errno);
        return false;
    }
    committed = true;
    if (recorded)
        forgetPending();
    return true;
}

// May be called repeatedly and after commit: each handle is cleared as it is closed, and committed
// stops a second removal. The sound file is closed before its descriptor, because closing may
// still write.
void Output::discard()
{
    if (file != nullptr)
        sf_close (std::exchange (file, nullptr));
    if (descriptor.fd >= 0)
        close (std::exchange (descriptor.fd, -1));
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
    // The default action returns after the first delivery, which is what lets the handler's raise
    // end the process.
    action.sa_flags = (int) SA_RESETHAND;
    sigemptyset (&action.sa_mask);
    for (int s : cleanupSignals)
        sigaction (s, &action, nullptr);
}
} // namespace sound_files

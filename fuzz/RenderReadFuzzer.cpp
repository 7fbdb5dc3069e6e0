// The renderer's reading on any bytes, as a damaged or hostile sound file could hold them:
// opened from memory through libsndfile's virtual I/O (libmpg123's for MP3), with the same
// header checks as a file, decoded to the end, and salvaged when it was refused as cut short or
// unfinished. Besides not crashing, leaking or allocating without bound, the reader keeps its
// promises: what it accepts is mono or stereo at a sample rate, --salvage changes nothing about
// an input accepted without it, and a second read of the same bytes gives the same answer.

#include "FuzzTarget.h"
#include "SoundFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void require (bool promiseKept, const char* promise)
{
    if (promiseKept)
        return;
    std::fprintf (stderr, "the renderer's reading broke its promise: %s\n", promise);
    std::abort();
}

void check (const sound_files::Decoded& decoded)
{
    if (! decoded.ok)
        return;
    require (decoded.channels == 1 || decoded.channels == 2, "an accepted input is mono or stereo");
    require (decoded.sampleRate > 0, "an accepted input has a sample rate");
    require (decoded.frames >= 0, "a frame count is never negative");
}
} // namespace

// libsndfile 1.2.0 leaks libvorbis's codec set-up when a Vorbis header is refused halfway (it
// skips vorbis_info_clear on that path): a few kilobytes once per file the renderer refuses,
// in a library the renderer cannot mend. LeakSanitizer asks the fuzzer for this list.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A sanitizer's report inside a library must reach the fuzzer's log.
    sound_files::catchLibraryOutput (false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto refused = sound_files::decodeMemory (data, size, false);
    check (refused);
    const auto salvaged = sound_files::decodeMemory (data, size, true);
    check (salvaged);
    require (! refused.ok || (salvaged.ok && salvaged.frames == refused.frames), "--salvage never takes frames from an input that was accepted without it");
    const auto again = sound_files::decodeMemory (data, size, false);
    require (again.ok == refused.ok && again.frames == refused.frames && again.message == refused.message, "the same bytes give the same answer");
    return 0;
}

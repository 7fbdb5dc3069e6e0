/*
 * Opens a path only if both the path and the descriptor it yields prove to be a regular file, then
 * reads a bounded amount from it. After a success the descriptor is the caller's to close, as the
 * reader leaves it open.
 */
#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace regular_file
{
Opened open (const char* path)
{
    Opened opened;
    if (::stat (path, &opened.status) != 0)
    {
        opened.refusal = Refusal::cannotStat;
        opened.error = errno;
        return opened;
    }
    if (! S_ISREG (opened.status.st_mode))
    {
        opened.refusal = Refusal::notRegular;
        return opened;
    }

    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of any program executed later.
    const int descriptor = ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
    {
        opened.refusal = Refusal::cannotOpen;
        opened.error = errno;
        return opened;
    }
    if (::fstat (descriptor, &opened.status) != 0 || ! S_ISREG (opened.status.st_mode))
    {
        ::close (descriptor);
        opened.refusal = Refusal::changed;
        return opened;
    }
    ::fcntl (descriptor, F_SETFL, ::fcntl (descriptor, F_GETFL) & ~O_NONBLOCK);
    opened.descriptor = descriptor;
    return opened;
}

int readUpTo (int descriptor, size_t most, std::vector<char>& bytes)
{
    struct stat status
    {
    };
    const auto size = ::fstat (descriptor, &status) == 0 && status.st_size > 0 ? (size_t) status.st_size : 0;
    // A byte more than the file holds, to see that it ends there (or that it has grown).
    bytes.resize (std::min (most, size < most ? size + 1 : most));
    size_t got = 0;
    while (got < most)
    {
        // A 100-byte file gets a 101-byte buffer: one read brings 100, the next returns 0 and ends
        // the loop. If all 101 fill, the buffer doubles to 202, or to `most` if that is less.
        if (got == bytes.size())
            bytes.resize (std::min (most, std::max<size_t> (1, got * 2)));
        const auto n = ::read (descriptor, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            // Saved before another call can change errno; a failed read hands back no partial
            // bytes.
            const int error = errno;
            bytes.clear();
            return error;
        }
        if (n == 0)
            break;
        got += (size_t) n;
    }
    bytes.resize (got);
    return 0;
}
} // namespace regular_file

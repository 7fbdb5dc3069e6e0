#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <vector>

// Opening and reading a file named from outside (a path on the command line, a settings file the
// player may have replaced with anything) without being held up by it: only a regular file, or a
// link to one, is opened, so a FIFO or a device can block neither the open nor a read, and no
// more of it is read than the caller can take.
namespace regular_file
{
enum class Refusal
{
    none,
    cannotStat, // nothing there, or no way to it: `error` says which
    notRegular, // a directory, a FIFO, a device or a socket: `status` says which
    cannotOpen, // `error` says why
    changed // it was a regular file, and is something else once open
};

struct Opened
{
    Refusal refusal = Refusal::none;
    int descriptor = -1; // open for reading, reads blocking as usual, when nothing was refused
    int error = 0; // errno, where a call failed
    struct stat status
    {
    }; // from the open descriptor, or from the path when it was refused before the open
};

// Anything but a regular file is refused from its `stat`, before the open (a FIFO would block
// it for good); it is opened without blocking and checked again once open, in case the path
// changed in between.
Opened open (const char* path);

// At most `most` bytes from the start of an open file into `bytes`, which is sized to the file
// as it stands and grows only if the file grows while it is read. Returns 0, or the errno of a
// read that failed.
int readUpTo (int descriptor, size_t most, std::vector<char>& bytes);
} // namespace regular_file

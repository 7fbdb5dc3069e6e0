// Linux's side of the standalone application's platform seams (Platform.h).

#include "Platform.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace platform
{
ReadOnlyFile::Kind ReadOnlyFile::look (const juce::File& file, juce::int64& size, juce::String& errorText)
{
    struct stat status
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0)
    {
        // Below a file (a file where the .config folder should be) there is no file either.
        errorText = std::strerror (errno);
        return errno == ENOENT || errno == ENOTDIR ? Kind::missing : Kind::unreadable;
    }
    if (S_ISDIR (status.st_mode))
        return Kind::directory;
    if (! S_ISREG (status.st_mode))
        return Kind::notARegularFile;
    size = (juce::int64) status.st_size;
    return Kind::regular;
}

ReadOnlyFile::ReadOnlyFile (const juce::File& file)
    : descriptor (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))
{
    if (descriptor < 0)
        error = std::strerror (errno);
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

bool ReadOnlyFile::isRegular (juce::int64& size) const
{
    struct stat status
    {
    };
    if (descriptor < 0 || ::fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
        return false;
    size = (juce::int64) status.st_size;
    return true;
}

juce::int64 ReadOnlyFile::read (void* buffer, size_t size)
{
    for (;;)
    {
        const auto n = ::read (descriptor, buffer, size);
        if (n >= 0 || errno != EINTR)
            return (juce::int64) n;
    }
}

juce::String settingsFolderName() { return "~/.config"; }

juce::String settingsFileForHelp (const juce::String& fileName) { return "~/.config/" + fileName; }

juce::String stateFileReadersForHelp() { return "Load a saved state... and ombrelo-render --state"; }

juce::String audioSystemsForHelp() { return "ALSA or JACK; start a JACK server first to use it"; }

// An unset DISPLAY is not taken to mean ":0", as JUCE would.
juce::String whyThereIsNoDisplay()
{
    const auto* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return "cannot open the display: DISPLAY is not set (start it from a desktop session)";
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return juce::String ("cannot open the display \"") + name + "\" (no X server answers there, or it refuses this user)";
    return {};
}

// An empty HOME (a service file's `HOME=`, a bare `env HOME=`) would make JUCE's home folder the
// file system's root and the settings /.config/Ombrelo.settings. It is taken as unset: the
// account's home from the password database, as a login would set it. Run first, before
// anything else asks for the home folder.
bool findTheHomeFolder()
{
    const char* home = std::getenv ("HOME");
    if (home != nullptr && *home != 0)
        return true;
    const long suggested = ::sysconf (_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer (suggested > 0 ? (size_t) suggested : 16384);
    passwd entry {};
    passwd* found = nullptr;
    constexpr size_t largestEntry = 1 << 20;
    while (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < largestEntry)
        buffer.resize (buffer.size() * 2);
    if (found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
    {
        ::setenv ("HOME", found->pw_dir, 1);
        return true;
    }
    ::unsetenv ("HOME");
    return false;
}

// The mode is asked as well as access(): root may write anything.
bool isReadOnly (const juce::File& file)
{
    struct stat status
    {
    };
    const auto path = file.getFullPathName().toRawUTF8();
    if (::stat (path, &status) != 0)
        return false;
    return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access (path, W_OK) != 0;
}

// JUCE syncs the file's bytes before renaming it over the old one, but not the folder.
void syncFolder (const juce::File& folder)
{
    const int descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync (descriptor);
    ::close (descriptor);
}

namespace
{
    // Signals reach the message thread through a pipe: the handler only writes one byte, which is
    // async-signal-safe; the quit itself happens in the message loop, which watches the pipe.
    int signalPipe[2] { -1, -1 };
    constexpr int quitSignals[] { SIGTERM, SIGINT, SIGHUP };
    std::function<void()> quitOnSignal;

    extern "C" void forwardSignalToMessageThread (int signalNumber)
    {
        const int savedErrno = errno;
        const auto byte = (char) signalNumber;
        [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
        errno = savedErrno;
    }

    bool installQuitSignals()
    {
        if (signalPipe[0] < 0 && ::pipe2 (signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;

        struct sigaction action
        {
        };
        action.sa_handler = forwardSignalToMessageThread;
        sigemptyset (&action.sa_mask);
        // A second signal of the same kind takes the default action, so a player can still end an
        // application whose message loop no longer runs.
        action.sa_flags = (int) (SA_RESTART | SA_RESETHAND);
        for (const int signalNumber : quitSignals)
            sigaction (signalNumber, &action, nullptr);
        return true;
    }

    // The X server's going away ends the process inside Xlib, which exits once its I/O error
    // handler returns. The state is written first; JUCE's own handler (which stops the message
    // loop) then runs as before.
    struct XDisplayHandle;
    using XIOErrorHandlerFunction = int (*) (XDisplayHandle*);
    XIOErrorHandlerFunction previousXIOErrorHandler = nullptr;
    std::function<void()> saveWhenTheDisplayGoes;

    extern "C" int saveThenHandXIOError (XDisplayHandle* display)
    {
        if (saveWhenTheDisplayGoes)
            saveWhenTheDisplayGoes();
        return previousXIOErrorHandler != nullptr ? previousXIOErrorHandler (display) : 0;
    }

    // JUCE loads libX11 at run time rather than linking it; the same copy is found here.
    void installXIOErrorHandler()
    {
        auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        if (x11 == nullptr)
            return;
        using Setter = XIOErrorHandlerFunction (*) (XIOErrorHandlerFunction);
        if (auto* setHandler = reinterpret_cast<Setter> (::dlsym (x11, "XSetIOErrorHandler")))
            previousXIOErrorHandler = setHandler (saveThenHandXIOError);
        ::dlclose (x11);
    }
} // namespace

void watchEndings (std::function<void()> quit, std::function<void()> saveNow)
{
    quitOnSignal = std::move (quit);
    if (installQuitSignals())
        juce::LinuxEventLoop::registerFdCallback (signalPipe[0], [] (int fd)
                                                  {
                                                      char bytes[16];
                                                      while (::read (fd, bytes, sizeof (bytes)) > 0)
                                                      {
                                                      }
                                                      if (quitOnSignal)
                                                          quitOnSignal(); });

    saveWhenTheDisplayGoes = std::move (saveNow);
    installXIOErrorHandler();
}

void stopWatchingEndings()
{
    saveWhenTheDisplayGoes = nullptr;
    if (signalPipe[0] >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (signalPipe[0]);
    quitOnSignal = nullptr;
}

namespace
{
    // One application per settings file. A second one on the same file would play on with the sound
    // it started with and write that over the first one's at its quit; so a second start brings the
    // first one's window to the front and ends. Starts on other settings files (another HOME, another
    // user) are unrelated. The first listens on a socket in Linux's abstract namespace, named after
    // the user and the settings file's real path: nothing is left in the file system, and the name
    // goes with the process however it ends. (JUCE's own single-instance check takes one lock for the
    // whole machine, whoever runs it with whatever settings, and on Linux cannot reach the first
    // window.)
    class SocketClaim
    {
    public:
        using Start = SettingsClaim::Start;

        SocketClaim() = default;
        SocketClaim (const SocketClaim&) = delete;
        SocketClaim& operator= (const SocketClaim&) = delete;

        ~SocketClaim()
        {
            stopAnswering();
            if (listener >= 0)
                ::close (listener);
        }

        Start claim (const juce::File& settingsFile)
        {
            setAddress (settingsFile);
            // A first application that is just quitting lets its name go within moments.
            constexpr int attempts = 50, pauseMs = 20;
            for (int attempt = 0; attempt < attempts; ++attempt)
            {
                listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (listener < 0)
                    return Start::first; // nothing to tell with: play on
                if (::bind (listener, reinterpret_cast<const sockaddr*> (&address), addressLength) == 0 && ::listen (listener, 8) == 0)
                    return Start::first;
                const int bindError = errno;
                ::close (listener);
                listener = -1;
                if (bindError != EADDRINUSE)
                    return Start::first;
                if (const auto answer = askTheFirst())
                    return *answer;
                juce::Thread::sleep (pauseMs);
            }
            return Start::firstDidNotAnswer;
        }

        // A later start on the same settings calls `onAnotherStart` on the message thread.
        void answerLaterStarts (std::function<void()> onAnotherStart)
        {
            if (listener < 0)
                return;
            answering = true;
            juce::LinuxEventLoop::registerFdCallback (listener, [onAnotherStart = std::move (onAnotherStart)] (int fd)
                                                      {
                                                      for (int client; (client = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                                                      {
                                                          onAnotherStart();
                                                          const char done = 1;
                                                          [[maybe_unused]] const auto sent = ::send (client, &done, 1, MSG_NOSIGNAL);
                                                          ::close (client);
                                                      } });
        }

        // The name stays taken until the process ends: a start meanwhile waits for it.
        void stopAnswering()
        {
            if (std::exchange (answering, false))
                juce::LinuxEventLoop::unregisterFdCallback (listener);
        }

        int firstProcess() const { return firstPid; }

    private:
        void setAddress (const juce::File& settingsFile)
        {
            // The real path, so a link to the file, or a linked home folder, counts as the same file.
            auto path = settingsFile.getFullPathName();
            if (char* real = ::realpath (settingsFile.getParentDirectory().getFullPathName().toRawUTF8(), nullptr))
            {
                path = juce::String::fromUTF8 (real) + "/" + settingsFile.getFileName();
                std::free (real);
            }
            const auto name = "ombrelo-" + juce::String ((juce::int64)::getuid()) + "-" + juce::String::toHexString (path.hashCode64());
            address = {};
            address.sun_family = AF_UNIX;
            const auto size = std::min (name.getNumBytesAsUTF8(), sizeof (address.sun_path) - 1);
            std::memcpy (address.sun_path + 1, name.toRawUTF8(), size); // a leading 0: the abstract namespace
            addressLength = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + size);
        }

        // Nothing when nobody listens any more (the first one is going away).
        std::optional<Start> askTheFirst()
        {
            const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return Start::first;
            // A first application whose message loop hangs still takes the connection; it is given
            // a few seconds to answer.
            const timeval patience { 5, 0 };
            ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof (patience));
            if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), addressLength) != 0)
            {
                ::close (fd);
                return std::nullopt;
            }
            ucred peer {};
            socklen_t peerSize = sizeof (peer);
            if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::getuid())
            {
                // Someone else holds the name: it says nothing about our settings.
                ::close (fd);
                return Start::first;
            }
            firstPid = (int) peer.pid;
            char done = 0;
            const auto received = ::recv (fd, &done, 1, 0);
            const bool waitedInVain = received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            ::close (fd);
            if (received == 1)
                return Start::broughtTheFirstForward;
            // Closed without an answer: the first one was quitting.
            return waitedInVain ? std::optional<Start> (Start::firstDidNotAnswer) : std::nullopt;
        }

        sockaddr_un address {};
        socklen_t addressLength = 0;
        int listener = -1, firstPid = 0;
        bool answering = false;
    };

} // namespace

struct SettingsClaim::Impl
{
    SocketClaim socket;
};

SettingsClaim::SettingsClaim() : impl (std::make_unique<Impl>()) {}
SettingsClaim::~SettingsClaim() = default;
SettingsClaim::Start SettingsClaim::claim (const juce::File& settingsFile) { return impl->socket.claim (settingsFile); }
void SettingsClaim::answerLaterStarts (std::function<void()> onAnotherStart) { impl->socket.answerLaterStarts (std::move (onAnotherStart)); }
void SettingsClaim::stopAnswering() { impl->socket.stopAnswering(); }
int SettingsClaim::firstProcess() const { return impl->socket.firstProcess(); }
} // namespace platform

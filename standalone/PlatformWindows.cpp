// Windows' side of the standalone application's platform seams (Platform.h).

#include "Platform.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace platform
{
namespace
{
    juce::String errorText (int number) { return std::strerror (number); }
} // namespace

ReadOnlyFile::Kind ReadOnlyFile::look (const juce::File& file, juce::int64& size, juce::String& errorWords)
{
    struct _stat64 status
    {
    };
    if (::_wstat64 (file.getFullPathName().toWideCharPointer(), &status) != 0)
    {
        errorWords = errorText (errno);
        return errno == ENOENT || errno == ENOTDIR ? Kind::missing : Kind::unreadable;
    }
    if ((status.st_mode & _S_IFMT) == _S_IFDIR)
        return Kind::directory;
    if ((status.st_mode & _S_IFMT) != _S_IFREG)
        return Kind::notARegularFile;
    size = (juce::int64) status.st_size;
    return Kind::regular;
}

// Binary, or the C library would turn CR-LF into LF and end the file at a Ctrl-Z; not inherited
// by anything the application starts.
ReadOnlyFile::ReadOnlyFile (const juce::File& file)
    : descriptor (::_wopen (file.getFullPathName().toWideCharPointer(), _O_RDONLY | _O_BINARY | _O_NOINHERIT))
{
    if (descriptor < 0)
        error = errorText (errno);
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (descriptor >= 0)
        ::_close (descriptor);
}

bool ReadOnlyFile::isRegular (juce::int64& size) const
{
    struct _stat64 status
    {
    };
    if (descriptor < 0 || ::_fstat64 (descriptor, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG)
        return false;
    size = (juce::int64) status.st_size;
    return true;
}

juce::int64 ReadOnlyFile::read (void* buffer, size_t size)
{
    // _read takes an unsigned int count.
    const auto count = (unsigned int) juce::jmin (size, (size_t) (1u << 30));
    for (;;)
    {
        const int n = ::_read (descriptor, buffer, count);
        if (n >= 0 || errno != EINTR)
            return (juce::int64) n;
    }
}

// Where JUCE's standalone wrapper keeps its settings on Windows: the application's own folder in
// the user's application data.
juce::String settingsFolderName() { return {}; }

juce::String settingsFileForHelp (const juce::String& fileName)
{
    // The wrapper names the folder after the application, as it names the file.
    return "%APPDATA%\\" + fileName.upToLastOccurrenceOf (".", false, false) + "\\" + fileName;
}

// The renderer is not built for Windows.
juce::String stateFileReadersForHelp() { return "Load a saved state..."; }

juce::String audioSystemsForHelp() { return "Windows Audio or DirectSound"; }

juce::String whyThereIsNoDisplay()
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return "found no screen to show the window on";
    return {};
}

// The user's application data folder always exists for a logged-in user.
bool findTheHomeFolder() { return true; }

bool isReadOnly (const juce::File& file)
{
    const auto attributes = ::GetFileAttributesW (file.getFullPathName().toWideCharPointer());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// A folder's entry is flushed through a handle to the folder itself; where the file system or
// the account does not allow it, the rename is as safe as the system makes it.
void syncFolder (const juce::File& folder)
{
    const auto handle = ::CreateFileW (folder.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    ::FlushFileBuffers (handle);
    ::CloseHandle (handle);
}

namespace
{
    std::function<void()> quitWhenAsked, saveBeforeTheEnd;
    HWND sessionWindow = nullptr;
    const wchar_t* const sessionWindowClass = L"OmbreloSessionEnd";

    // Runs `work` on the message thread and waits for it, up to `timeoutMs`.
    void onTheMessageThread (std::function<void()> work, int timeoutMs)
    {
        auto done = std::make_shared<juce::WaitableEvent>();
        juce::MessageManager::callAsync ([work = std::move (work), done]
                                         {
                                         work();
                                         done->signal(); });
        done->wait (timeoutMs);
    }

    // The console's own events come on a thread of their own. Ctrl-C and Ctrl-Break quit as the
    // close button does. A closed console, a logout or a shutdown end the process as soon as this
    // returns (within seconds in any case), so the sound is written before it does.
    BOOL WINAPI onConsoleEvent (DWORD event)
    {
        constexpr int longestSaveMs = 4000;
        switch (event)
        {
            case CTRL_C_EVENT:
            case CTRL_BREAK_EVENT:
                juce::MessageManager::callAsync ([]
                                                 {
                                                 if (quitWhenAsked)
                                                     quitWhenAsked(); });
                return TRUE;
            case CTRL_CLOSE_EVENT:
            case CTRL_LOGOFF_EVENT:
            case CTRL_SHUTDOWN_EVENT:
                onTheMessageThread ([]
                                    {
                                    if (saveBeforeTheEnd)
                                        saveBeforeTheEnd(); },
                                    longestSaveMs);
                return FALSE;
            default:
                return FALSE;
        }
    }

    // The session's end reaches every top-level window: first a question (JUCE's own window asks the
    // application to quit), then the answer, after which the process is ended without its message
    // loop running again. A hidden window of our own writes the sound at that point.
    LRESULT CALLBACK sessionWindowProcedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_QUERYENDSESSION)
        {
            if (saveBeforeTheEnd)
                saveBeforeTheEnd();
            return TRUE;
        }
        if (message == WM_ENDSESSION)
        {
            if (wParam != FALSE && saveBeforeTheEnd)
                saveBeforeTheEnd();
            return 0;
        }
        return ::DefWindowProcW (window, message, wParam, lParam);
    }

    void openTheSessionWindow()
    {
        WNDCLASSEXW windowClass {};
        windowClass.cbSize = sizeof (windowClass);
        windowClass.lpfnWndProc = sessionWindowProcedure;
        windowClass.hInstance = ::GetModuleHandleW (nullptr);
        windowClass.lpszClassName = sessionWindowClass;
        ::RegisterClassExW (&windowClass);
        // Top-level (a message-only window hears no broadcasts) and never shown.
        sessionWindow = ::CreateWindowExW (WS_EX_TOOLWINDOW, sessionWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, windowClass.hInstance, nullptr);
    }
} // namespace

void watchEndings (std::function<void()> quit, std::function<void()> saveNow)
{
    quitWhenAsked = std::move (quit);
    saveBeforeTheEnd = std::move (saveNow);
    ::SetConsoleCtrlHandler (onConsoleEvent, TRUE);
    openTheSessionWindow();
}

void stopWatchingEndings()
{
    ::SetConsoleCtrlHandler (onConsoleEvent, FALSE);
    if (sessionWindow != nullptr)
        ::DestroyWindow (std::exchange (sessionWindow, nullptr));
    ::UnregisterClassW (sessionWindowClass, ::GetModuleHandleW (nullptr));
    quitWhenAsked = nullptr;
    saveBeforeTheEnd = nullptr;
}

// The first application holds a named mutex, named after the settings file's full path (case
// does not matter to Windows' file names), in the user's session; a later start finds it taken,
// wakes the first one through a named event and ends. The names go with the process however it
// ends.
struct SettingsClaim::Impl final : private juce::Thread
{
    Impl() : juce::Thread ("Ombrelo settings claim") {}

    ~Impl() override
    {
        stop();
        for (auto* handle : { mutex, wakeUp, stopping })
            if (handle != nullptr)
                ::CloseHandle (handle);
    }

    Start claim (const juce::File& settingsFile)
    {
        const auto name = "Local\\ombrelo-" + juce::String::toHexString (settingsFile.getFullPathName().toLowerCase().hashCode64());
        mutex = ::CreateMutexW (nullptr, FALSE, (name + "-claim").toWideCharPointer());
        const bool taken = mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
        wakeUp = ::CreateEventW (nullptr, FALSE, FALSE, (name + "-again").toWideCharPointer());
        if (! taken)
            return Start::first;
        if (wakeUp == nullptr || ! ::SetEvent (wakeUp))
            return Start::firstDidNotAnswer;
        return Start::broughtTheFirstForward;
    }

    void answer (std::function<void()> onAnotherStart)
    {
        if (wakeUp == nullptr)
            return;
        stopping = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);
        if (stopping == nullptr)
            return;
        callback = std::move (onAnotherStart);
        startThread();
    }

    void stop()
    {
        if (! isThreadRunning())
            return;
        ::SetEvent (stopping);
        stopThread (-1);
    }

private:
    void run() override
    {
        const HANDLE events[] { stopping, wakeUp };
        while (::WaitForMultipleObjects (2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
            juce::MessageManager::callAsync ([this]
                                             {
                                                 if (callback)
                                                     callback(); });
    }

    HANDLE mutex = nullptr, wakeUp = nullptr, stopping = nullptr;
    std::function<void()> callback;
};

SettingsClaim::SettingsClaim() : impl (std::make_unique<Impl>()) {}
SettingsClaim::~SettingsClaim() = default;
SettingsClaim::Start SettingsClaim::claim (const juce::File& settingsFile) { return impl->claim (settingsFile); }
void SettingsClaim::answerLaterStarts (std::function<void()> onAnotherStart) { impl->answer (std::move (onAnotherStart)); }
void SettingsClaim::stopAnswering() { impl->stop(); }
int SettingsClaim::firstProcess() const { return 0; }
} // namespace platform

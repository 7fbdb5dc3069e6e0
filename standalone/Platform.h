#pragma once

// What the standalone application and its settings reader do differently on Linux and on
// Windows, each behind one small function or class here: PlatformPosix.cpp and
// PlatformWindows.cpp hold the two sides, and nothing else in the application asks which
// system it runs on.

#include <juce_core/juce_core.h>

#include <functional>

namespace platform
{
// A file opened for reading bytes only, without blocking on a FIFO or a device and without
// being handed to any program the application starts (on Windows in binary mode: text mode
// would turn CR-LF into LF and stop at a Ctrl-Z).
class ReadOnlyFile
{
public:
    enum class Kind
    {
        missing, // nothing there, or a file where a folder on the way should be
        directory,
        notARegularFile, // a FIFO, a device or a socket
        regular,
        unreadable
    };

    // What `file` is, from its status alone, before anything is opened; `size` for a regular
    // file, `error` in words when it cannot be asked.
    static Kind look (const juce::File& file, juce::int64& size, juce::String& error);

    explicit ReadOnlyFile (const juce::File& file);
    ~ReadOnlyFile();
    ReadOnlyFile (const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator= (const ReadOnlyFile&) = delete;

    // Empty once open, else why it could not be opened.
    juce::String openError() const { return error; }

    // Whether what was opened is still a regular file (the path may have changed since it was
    // looked at), and its size now.
    bool isRegular (juce::int64& size) const;

    // Up to `size` bytes into `buffer`: how many were read, 0 at the end, -1 on a failure.
    // An interrupted read is tried again.
    juce::int64 read (void* buffer, size_t size);

private:
    int descriptor = -1;
    juce::String error;
};

// JUCE's PropertiesFile folder for the settings, as JUCE's own standalone wrapper names it:
// ~/.config on Linux, the user's application data folder (%APPDATA%\Ombrelo) on Windows.
juce::String settingsFolderName();

// The settings file's place, the audio systems and what reads a saved state, as --help tells them.
juce::String settingsFileForHelp (const juce::String& fileName);
juce::String audioSystemsForHelp();
juce::String stateFileReadersForHelp();

// Empty when there is a screen to play on; else why not, in one line for standard error.
juce::String whyThereIsNoDisplay();

// Makes sure the settings have a home folder to go to (an empty HOME is taken as unset and the
// account's own home looked up). False when there is none at all.
bool findTheHomeFolder();

// A file the player made read-only (or that belongs to someone else) is theirs to keep as it is.
bool isReadOnly (const juce::File& file);

// After a rename, the folder's entry itself is only on the disk once the folder is synced.
void syncFolder (const juce::File& folder);

// The ways the system asks the application to end, other than its window's close button: the
// usual signals (a logout, `systemctl stop`, a closed terminal) on Linux; Ctrl-C, a closed
// console and the end of the session (logout, shutdown) on Windows. `quit` is called on the
// message thread for an ending the application may take its time over. `saveNow` is called,
// on the message thread, when the process may be ended as soon as the call returns (the
// display server gone, the session ending, the console closed): everything the player would
// lose must be written by then.
void watchEndings (std::function<void()> quit, std::function<void()> saveNow);
void stopWatchingEndings();

// One application per settings file: a second start on the same file brings the first one's
// window forward and ends, rather than play on and write over the first one's sound at its quit.
class SettingsClaim
{
public:
    enum class Start
    {
        first, // this application answers for the settings from now on
        broughtTheFirstForward,
        firstDidNotAnswer
    };

    SettingsClaim();
    ~SettingsClaim();
    SettingsClaim (const SettingsClaim&) = delete;
    SettingsClaim& operator= (const SettingsClaim&) = delete;

    Start claim (const juce::File& settingsFile);

    // A later start on the same settings calls `onAnotherStart` on the message thread.
    void answerLaterStarts (std::function<void()> onAnotherStart);

    // The claim stays until the process ends: a start meanwhile waits for it.
    void stopAnswering();

    // The first application's process, where the system tells it; 0 otherwise.
    int firstProcess() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace platform

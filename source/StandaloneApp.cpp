// The standalone application: JUCE's standalone window and plug-in holder, as JUCE's own
// StandaloneFilterApp builds them, with three things a player can count on added around them.
// The sound is saved as it changes, so a crash, a power cut or a shutdown never takes it back
// to what it was at the last start. SIGTERM, SIGINT and SIGHUP (a logout, `systemctl stop`, a
// closed terminal) quit as the close button does. A settings file that cannot be read is kept
// beside the new one rather than overwritten.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace
{
// Signals reach the message thread through a pipe: the handler only writes one byte, which is
// async-signal-safe; the quit itself happens in the message loop, which watches the pipe.
int signalPipe[2] { -1, -1 };
constexpr int quitSignals[] { SIGTERM, SIGINT, SIGHUP };

extern "C" void forwardSignalToMessageThread (int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = (char) signalNumber;
    [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
    errno = savedErrno;
}

bool installQuitSignals()
{
    if (::pipe2 (signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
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

// After a rename the directory entry itself is only on the disk once the folder is synced;
// JUCE syncs the file's bytes before renaming it over the old one, but not the folder.
void syncFolder (const juce::File& folder)
{
    const int descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync (descriptor);
    ::close (descriptor);
}

// JUCE writes the settings beside the file as "<name>_temp<hex><suffix>" and renames it over
// the file. A kill in between leaves that one behind; once nothing can still be writing it
// (another instance saves within a few milliseconds), it is only litter.
void removeLeftoverTemporaries (const juce::File& settingsFile)
{
    constexpr juce::int64 oldEnoughMs = 60 * 1000;
    const auto pattern = settingsFile.getFileNameWithoutExtension() + "_temp*" + settingsFile.getFileExtension();
    const auto now = juce::Time::getCurrentTime();
    for (const auto& leftover : settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, pattern))
        if ((now - leftover.getLastModificationTime()).inMilliseconds() > oldEnoughMs)
            leftover.deleteFile();
}

// A settings file JUCE cannot parse would be replaced by the defaults at the first save; it is
// kept once, under a fixed name, so the player (or we) can still look inside. The pedal's state
// in it is checked as a whole when it loads, so a readable file never gives half a sound.
void keepDamagedSettings (juce::PropertiesFile& settings)
{
    const auto file = settings.getFile();
    if (settings.isValidFile() || ! file.existsAsFile())
        return;

    const auto damaged = file.getSiblingFile (file.getFileName() + ".damaged");
    if (file.moveFileTo (damaged))
        std::cerr << "Ombrelo: " << file.getFullPathName() << " could not be read; kept it as "
                  << damaged.getFullPathName() << " and started with the default settings\n";
    else
        std::cerr << "Ombrelo: " << file.getFullPathName() << " could not be read, nor kept as "
                  << damaged.getFullPathName() << "; starting with the default settings\n";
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

// Watches the pedal's state on the message thread and writes it to the settings file once it
// has come to rest, or at the latest about a second after it first changed, so a knob being
// turned writes about once a second and once more where it stops.
class StateSaver final : private juce::Timer
{
public:
    StateSaver (juce::PropertiesFile& settingsToUse, std::function<juce::StandalonePluginHolder*()> holderToUse)
        : settings (settingsToUse), holder (std::move (holderToUse))
    {
        startTimer (tickMs);
    }

    ~StateSaver() override { stopTimer(); }

    // Copies the running state into the settings and writes them if anything changed.
    void saveNow()
    {
        if (auto* h = holder())
            h->savePluginState();
        write();
    }

private:
    static constexpr int tickMs = 100;
    static constexpr juce::uint32 restMs = 300;
    static constexpr juce::uint32 longestDelayMs = 1000;
    static constexpr juce::uint32 retryAfterFailureMs = 2000;

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (const auto state = currentState())
        {
            if (*state != lastSeen)
            {
                lastSeen = *state;
                lastChange = now;
            }

            // A knob swept through the saved value is still on the move: the clock for the
            // longest delay only stops once the state rests where the file has it.
            if (*state == settings.getValue (stateKey))
            {
                if (now - lastChange >= restMs)
                    unsavedSince.reset();
            }
            else
            {
                if (! unsavedSince)
                    unsavedSince = now;
                if (now - lastChange >= restMs || now - *unsavedSince >= longestDelayMs)
                {
                    settings.setValue (stateKey, *state);
                    unsavedSince.reset();
                }
            }
        }

        // Anything else the wrapper stores (the last state file, the audio setup) goes with it.
        if (settings.needsToBeSaved() && now >= retryAt)
            write();
    }

    std::optional<juce::String> currentState() const
    {
        auto* h = holder();
        if (h == nullptr || h->processor == nullptr)
            return std::nullopt;
        juce::MemoryBlock data;
        h->processor->getStateInformation (data);
        return data.toBase64Encoding();
    }

    void write()
    {
        if (! settings.needsToBeSaved())
            return;
        if (settings.save())
        {
            syncFolder (settings.getFile().getParentDirectory());
            reportedFailure = false;
            return;
        }
        retryAt = juce::Time::getMillisecondCounter() + retryAfterFailureMs;
        if (! std::exchange (reportedFailure, true))
            std::cerr << "Ombrelo: could not write " << settings.getFile().getFullPathName() << "; trying again\n";
    }

    static inline const juce::String stateKey { "filterState" };

    juce::PropertiesFile& settings;
    std::function<juce::StandalonePluginHolder*()> holder;
    juce::String lastSeen;
    juce::uint32 lastChange = 0, retryAt = 0;
    std::optional<juce::uint32> unsavedSince;
    bool reportedFailure = false;
};

// JUCE's StandaloneFilterApp, member for member, plus the saver and the quit signals.
class OmbreloStandaloneApp final : public juce::JUCEApplication
{
public:
    OmbreloStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = juce::CharPointer_UTF8 (JucePlugin_Name);
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        auto& settings = *appProperties.getUserSettings();
        keepDamagedSettings (settings);
        removeLeftoverTemporaries (settings.getFile());

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            pluginHolder = std::make_unique<juce::StandalonePluginHolder> (&settings, false);
        else
        {
            const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background, &settings, false);
            mainWindow->setVisible (true);
        }

        saver = std::make_unique<StateSaver> (settings, [this]
                                              { return holder(); });

        if (installQuitSignals())
            juce::LinuxEventLoop::registerFdCallback (signalPipe[0], [this] (int fd)
                                                      { quitOnSignal (fd); });

        saveWhenTheDisplayGoes = [this]
        { saver->saveNow(); };
        installXIOErrorHandler();
    }

    void shutdown() override
    {
        saveWhenTheDisplayGoes = nullptr;
        if (signalPipe[0] >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (signalPipe[0]);

        // The window's destructor stores its position and deletes the editor before the
        // processor; the saver writes whatever is left once both are gone.
        if (saver != nullptr)
            saver->saveNow();
        pluginHolder = nullptr;
        mainWindow = nullptr;
        if (saver != nullptr)
            saver->saveNow();
        saver = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (auto* h = holder())
            h->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            // A dialog that was open needs a moment to close before the window can go.
            constexpr int modalCloseMs = 100;
            juce::Timer::callAfterDelay (modalCloseMs, askAgainToQuit);
        }
        else
            quit();
    }

private:
    static void askAgainToQuit()
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }

    juce::StandalonePluginHolder* holder() const
    {
        if (mainWindow != nullptr)
            return mainWindow->getPluginHolder();
        return pluginHolder.get();
    }

    void quitOnSignal (int fd)
    {
        char bytes[16];
        while (::read (fd, bytes, sizeof (bytes)) > 0)
        {
        }
        systemRequestedQuit();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    std::unique_ptr<StateSaver> saver;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new OmbreloStandaloneApp(); }

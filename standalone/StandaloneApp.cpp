// The standalone application: JUCE's standalone window and plug-in holder, as JUCE's own
// StandaloneFilterApp builds them, with three things a player can count on added around them.
// The sound is saved as it changes, so a crash, a power cut or a shutdown never takes it back
// to what it was at the last start. The system's requests to end (SIGTERM, SIGINT and SIGHUP on
// Linux; Ctrl-C, a closed console, a logout or a shutdown on Windows: Platform.h) quit as the
// close button does, or save at once where the process ends next. A settings file that cannot be read is kept
// beside the new one rather than overwritten, and what is wrong (the settings, no audio device,
// no display) is said on the window and on standard error rather than left to be guessed.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "Platform.h"
#include "SettingsReader.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <iostream>
#include <optional>

namespace
{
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

// Where the settings are read and written, and whether they may be written at all.
struct SettingsPlan
{
    juce::File file; // through any symbolic link; none when nothing may be read there
    bool mayWrite = true;
    juce::String warning; // one line for standard error, empty when all is well
    juce::String notice; // the same, short, for the window
};

// A settings file in a dotfiles folder is often a link: it is written where the link points,
// so the link stays.
juce::File throughLinks (juce::File file)
{
    constexpr int mostLinks = 16;
    for (int hops = 0; hops < mostLinks && file.isSymbolicLink(); ++hops)
        file = file.getLinkedTarget();
    return file;
}

// A settings file that cannot be read would be replaced by the defaults at the first save; it is
// kept once, under a fixed name, so the player (or we) can still look inside. Nothing of it is
// read, and if it cannot be kept, nothing is written over it.
SettingsPlan keepDamaged (SettingsPlan plan, const juce::File& shown, const SettingsReader::Result& reading)
{
    const auto damaged = plan.file.getSiblingFile (plan.file.getFileName() + ".damaged");
    const auto what = "could not read the settings: " + shown.getFullPathName() + " " + reading.describe();
    if (plan.file.moveFileTo (damaged))
    {
        plan.warning = what + "; kept it as " + damaged.getFullPathName() + " and started with the default settings";
        plan.notice = "The settings could not be read: kept as " + damaged.getFileName() + ", started with the defaults";
        return plan;
    }
    plan.warning = what + ", nor be kept as " + damaged.getFullPathName() + "; started with the default settings, which are not saved";
    plan.notice = "The settings could not be read: started with the defaults, which are not saved";
    plan.file = juce::File();
    plan.mayWrite = false;
    return plan;
}

// Nowhere to keep them: HOME unset or empty, and no home folder for this user in the password
// database.
SettingsPlan planWithoutAHome()
{
    SettingsPlan plan;
    plan.file = juce::File();
    plan.mayWrite = false;
    plan.warning = "HOME is not set and this user has no home folder in the password database; settings are not saved";
    plan.notice = "Settings are not saved: there is no home folder";
    return plan;
}

SettingsPlan planSettings (const juce::File& shown)
{
    SettingsPlan plan;
    plan.file = throughLinks (shown);
    const auto reading = SettingsReader::readFile (plan.file, SettingsReader::refusalByThePedal);
    if (reading.problem == SettingsReader::Problem::directory)
    {
        plan.warning = shown.getFullPathName() + " is a folder, not a settings file; settings are not saved until it is moved away";
        plan.notice = "Settings are not saved: " + shown.getFileName() + " is a folder";
        plan.file = juce::File();
        plan.mayWrite = false;
        return plan;
    }
    if (! reading.usable())
        return keepDamaged (plan, shown, reading);
    if (reading.problem == SettingsReader::Problem::none && platform::isReadOnly (plan.file))
    {
        plan.warning = shown.getFullPathName() + " is read-only; settings are not saved";
        plan.notice = "Settings are not saved: " + shown.getFileName() + " is read-only";
        plan.mayWrite = false;
    }
    return plan;
}

// The file JUCE's PropertiesFile keeps the settings in, as JUCE's standalone application names
// it. The application alone writes it (no timer of the file's own), or nothing does.
juce::PropertiesFile::Options settingsOptions (bool mayWrite)
{
    juce::PropertiesFile::Options options;
    options.applicationName = juce::CharPointer_UTF8 (JucePlugin_Name);
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.folderName = platform::settingsFolderName();
    options.millisecondsBeforeSaving = -1;
    options.doNotSave = ! mayWrite;
    return options;
}

// A saved device type without device names (JACK chosen while its server was down) would open
// nothing at every start; that type's default devices are what the player meant.
void openDefaultDevicesIfNoneNamed (juce::AudioDeviceManager& devices)
{
    auto setup = devices.getAudioDeviceSetup();
    auto* type = devices.getCurrentDeviceTypeObject();
    if (type == nullptr || devices.getCurrentAudioDevice() != nullptr || setup.inputDeviceName.isNotEmpty() || setup.outputDeviceName.isNotEmpty())
        return;
    type->scanForDevices();
    setup.outputDeviceName = type->getDeviceNames (false)[type->getDefaultDeviceIndex (false)];
    setup.inputDeviceName = type->hasSeparateInputsAndOutputs() ? type->getDeviceNames (true)[type->getDefaultDeviceIndex (true)]
                                                                : setup.outputDeviceName;
    if (setup.outputDeviceName.isEmpty() && setup.inputDeviceName.isEmpty())
        return;
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
    devices.setAudioDeviceSetup (setup, true);
}

// JUCE's JACK device closes itself when its server goes away (JACK's shutdown callback) and
// tells the device manager nothing: the manager still holds it, closed.
bool aDeviceIsOpen (juce::AudioDeviceManager& devices)
{
    auto* device = devices.getCurrentAudioDevice();
    return device != nullptr && device->isOpen();
}

// The player has started the sound server (or plugged the card in) and asks for the settings,
// or a server that went away may be back: the devices are looked for again, and the ones chosen
// before are opened if they are there.
void openDevicesAgain (juce::AudioDeviceManager& devices)
{
    if (devices.getCurrentAudioDevice() != nullptr && ! aDeviceIsOpen (devices))
        devices.closeAudioDevice();
    if (devices.getCurrentAudioDevice() != nullptr)
        return;
    const auto setup = devices.getAudioDeviceSetup();
    if (setup.inputDeviceName.isEmpty() && setup.outputDeviceName.isEmpty())
        return openDefaultDevicesIfNoneNamed (devices);
    if (auto* type = devices.getCurrentDeviceTypeObject())
        type->scanForDevices();
    devices.setAudioDeviceSetup (setup, true);
}

const juce::String stateFileExtension (".ombrelo-state");

// The state file a save proposes: the last one saved, while its folder is there, else one in
// the home folder named after the pedal.
juce::File proposedStateFile (const juce::PropertySet& settings)
{
    const auto last = settings.getValue ("lastStateFile");
    if (juce::File::isAbsolutePath (last) && juce::File (last).hasFileExtension (stateFileExtension) && juce::File (last).getParentDirectory().isDirectory())
        return juce::File (last);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (juce::String (JucePlugin_Name) + stateFileExtension);
}
} // namespace

// Bars across the top of the window, one per thing the player should know, drawn as the
// wrapper draws its "Audio input is muted" notice: a line of text and, where there is something
// to do about it, a button.
class NoticeBars final : public juce::Component
{
public:
    static constexpr int barHeight = 30; // as the wrapper's own notice
    static inline const juce::Colour colour { 0xfff6d0c4 };
    static inline const juce::Colour edge { 0xffb0533c };

    std::function<void()> onChange;

    void show (const juce::String& key, const juce::String& text, const juce::String& buttonText, std::function<void()> onButton)
    {
        auto& bar = barFor (key);
        bar.label.setText (text, juce::dontSendNotification);
        bar.button.setButtonText (buttonText);
        bar.button.onClick = std::move (onButton);
        resized();
    }

    void hide (const juce::String& key)
    {
        const auto found = std::find_if (bars.begin(), bars.end(), [&] (const auto& bar)
                                         { return bar->key == key; });
        if (found == bars.end())
            return;
        bars.erase (found);
        changed();
    }

    int heightNeeded() const { return barHeight * (int) bars.size(); }

    void resized() override
    {
        auto area = getLocalBounds();
        for (auto& bar : bars)
            bar->setBounds (area.removeFromTop (barHeight));
    }

private:
    struct Bar final : public juce::Component
    {
        explicit Bar (juce::String keyToUse) : key (std::move (keyToUse))
        {
            setOpaque (true);
            label.setColour (juce::Label::textColourId, juce::Colours::black);
            addAndMakeVisible (label);
            addAndMakeVisible (button);
        }

        void paint (juce::Graphics& g) override
        {
            auto area = getLocalBounds();
            g.setColour (edge);
            g.fillRect (area.removeFromBottom (1));
            g.setColour (colour);
            g.fillRect (area);
        }

        void resized() override
        {
            constexpr int margin = 5, buttonWidth = 70;
            auto area = getLocalBounds().reduced (margin);
            button.setBounds (area.removeFromRight (buttonWidth));
            label.setBounds (area);
        }

        const juce::String key;
        juce::Label label;
        juce::TextButton button;
    };

    Bar& barFor (const juce::String& key)
    {
        for (auto& bar : bars)
            if (bar->key == key)
                return *bar;
        bars.push_back (std::make_unique<Bar> (key));
        addAndMakeVisible (*bars.back());
        changed();
        return *bars.back();
    }

    void changed()
    {
        if (onChange)
            onChange();
    }

    std::vector<std::unique_ptr<Bar>> bars;
};

// JUCE's standalone window with the notice bars above the editor, the "no audio device" notice,
// and a state file of the pedal's own in the Options menu. The bars count as part of the
// window's frame, so the wrapper's own layout and size constraints allow for them. The window
// fits the screen whatever bars show, and keeps to the sizes the editor allows whoever resizes it.
class OmbreloWindow final : public juce::StandaloneFilterWindow,
                            private juce::ChangeListener,
                            private juce::Timer,
                            private juce::AsyncUpdater,
                            private juce::Value::Listener
{
public:
    OmbreloWindow (const juce::String& title, juce::Colour background, juce::PropertiesFile& settings)
        : StandaloneFilterWindow (title, background, &settings, false)
    {
        setCachedComponentImage (new OversizeGuard (*this));
        juce::Component::addChildComponent (notices);
        notices.onChange = [this]
        { layOutNotices(); };
        // The wrapper's "Audio input is muted" banner takes room above the face as a bar does.
        inputMuted.referTo (getPluginHolder()->getMuteInputValue());
        inputMuted.addListener (this);

        openDefaultDevicesIfNoneNamed (getDeviceManager());
        getDeviceManager().addChangeListener (this);
        // A device can also vanish without a word (a sound server that quits).
        constexpr int deviceCheckMs = 1000;
        startTimer (deviceCheckMs);
        showWhetherADeviceIsOpen();
        fitTheScreen();
        placeAtTheFittedSize (settings);
    }

    ~OmbreloWindow() override
    {
        cancelPendingUpdate();
        inputMuted.removeListener (this);
        stopTimer();
        getDeviceManager().removeChangeListener (this);
    }

    // A notice the player can dismiss. The bar goes once its button's click has been handled.
    void showNotice (const juce::String& key, const juce::String& text)
    {
        notices.show (key, text, "OK", [safe = juce::Component::SafePointer<NoticeBars> (&notices), key]
                      { juce::MessageManager::callAsync ([safe, key]
                                                         {
                                                             if (safe != nullptr)
                                                                 safe->hide (key); }); });
    }

    void hideNotice (const juce::String& key) { notices.hide (key); }

    void resized() override
    {
        const auto given = getLocalBounds();
        StandaloneFilterWindow::resized();
        const auto border = getContentComponentBorder();
        notices.setBounds (border.getLeft(), border.getTop() - notices.heightNeeded(), getWidth() - border.getLeftAndRight(), notices.heightNeeded());
        holdToTheEditorsSizes();
        if (getLocalBounds() != given)
            sendTheSizeAgainLater();
    }

    // JUCE 8 made the border a const question.
#if JUCE_MAJOR_VERSION >= 8
    juce::BorderSize<int> getContentComponentBorder() const override
#else
    juce::BorderSize<int> getContentComponentBorder() override
#endif
    {
        auto border = DocumentWindow::getContentComponentBorder();
        border.setTop (border.getTop() + notices.heightNeeded());
        return border;
    }

private:
    // Without a window manager any program may give the window any size (`xdotool windowsize`).
    // JUCE asks for a repaint of the whole window at the size it was given before anything can
    // answer, and paints it into one image: at 30000 x 30000 that image's size overflows and the
    // paint crashes. While the window, or its native window, is larger than the editor allows,
    // no repaint is asked for; the window is set back at once (below) and then repainted whole.
    struct OversizeGuard final : public juce::CachedComponentImage
    {
        explicit OversizeGuard (OmbreloWindow& windowToGuard) : window (windowToGuard) {}

        // A window on the desktop is painted by its peer, never through its cached image.
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { return window.mayRepaint(); }
        bool invalidate (const juce::Rectangle<int>&) override { return window.mayRepaint(); }
        void releaseResources() override {}

        OmbreloWindow& window;
    };

    // Asks nothing of the editor or the wrapper's constrainer, which may be half gone (a reset
    // deletes the editor while the window stays).
    bool mayRepaint()
    {
        auto size = getLocalBounds();
        if (auto* peer = getPeer())
            size = size.getUnion (peer->getBounds().withZeroOrigin());
        if (largestWindow.isOrigin() || (size.getWidth() <= largestWindow.x + 1 && size.getHeight() <= largestWindow.y + 1))
            return true;
        if (! std::exchange (repaintWhenHeld, true))
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<OmbreloWindow> (this)]
                                             {
                                                 if (safe != nullptr && std::exchange (safe->repaintWhenHeld, false))
                                                     safe->repaint(); });
        return false;
    }

    ClassicEditor* activeEditor() const
    {
        auto* processor = getAudioProcessor();
        return processor != nullptr ? dynamic_cast<ClassicEditor*> (processor->getActiveEditor()) : nullptr;
    }

    // The nearest window size the editor allows (its limits and its 4:5), through the
    // wrapper's constrainer, which allows for the bars and the title bar.
    juce::Rectangle<int> heldBounds()
    {
        auto held = getBounds();
        if (auto* wrappers = getConstrainer())
            wrappers->checkBounds (held, held, {}, false, false, false, false);
        return held;
    }

    // JUCE 7 answers an outside resize by sizing the window to the editor again, JUCE 8 keeps
    // the size it was given; here both go back to a size the editor allows, large or small.
    // Only while the window has its content and editor: the constrainer asks them.
    void holdToTheEditorsSizes()
    {
        auto* editor = activeEditor();
        if (holding || ! isShowing() || getContentComponent() == nullptr || editor == nullptr)
            return;
        const auto held = heldBounds();
        if (std::abs (held.getWidth() - getWidth()) > 1 || std::abs (held.getHeight() - getHeight()) > 1)
        {
            const juce::ScopedValueSetter<bool> once (holding, true);
            setSize (held.getWidth(), held.getHeight());
        }
        rememberTheLargestWindow (*editor);
    }

    // Inside X11's ConfigureNotify, JUCE 8 takes a new size for the window (the wrapper's, or
    // ours above) without passing it on to the X server, which would keep the size it was given:
    // a window whose size changed while it was being resized sends its size again afterwards.
    void sendTheSizeAgainLater()
    {
        if (holding || ! isShowing() || std::exchange (sizeToSendAgain, true))
            return;
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<OmbreloWindow> (this)]
                                         {
                                             if (safe != nullptr && std::exchange (safe->sizeToSendAgain, false))
                                                 safe->sendTheSizeAgain(); });
    }

    // A peer sends only a size that differs from its own: one pixel wider first.
    void sendTheSizeAgain()
    {
        if (auto* peer = getPeer())
        {
            const auto bounds = peer->getBounds();
            const juce::ScopedValueSetter<bool> once (holding, true);
            peer->setBounds (bounds.withWidth (bounds.getWidth() + 1), false);
            peer->setBounds (bounds, false);
        }
    }

    // The editor's largest size with what is around it now.
    void rememberTheLargestWindow (ClassicEditor& editor)
    {
        if (const auto* limits = editor.getConstrainer())
            largestWindow = { limits->getMaximumWidth() + getWidth() - editor.getWidth(), limits->getMaximumHeight() + getHeight() - editor.getHeight() };
    }

    // The editor takes the largest size up to its remembered one at which the window, with
    // whatever bars show, fits the screen's usable area; and the window is kept on the screen.
    void fitTheScreen()
    {
        auto* editor = activeEditor();
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());
        if (editor == nullptr || display == nullptr)
            return;
        juce::BorderSize<int> frame;
        if (auto* peer = getPeer())
            if (const auto native = peer->getFrameSizeIfPresent())
                frame = *native;
        const auto window = frame.addedTo (getScreenBounds());
        const auto face = editor->getScreenBounds();
        editor->fitWindow (display->userArea,
                           { face.getY() - window.getY(), face.getX() - window.getX(), window.getBottom() - face.getBottom(), window.getRight() - face.getRight() });

        const auto area = display->userArea;
        const auto fitted = frame.addedTo (getScreenBounds());
        const int left = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - fitted.getWidth()), fitted.getX());
        const int top = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - fitted.getHeight()), fitted.getY());
        if (left != fitted.getX() || top != fitted.getY())
            setTopLeftPosition (left + frame.getLeft(), top + frame.getTop());
        rememberTheLargestWindow (*editor);
    }

    // The wrapper placed the window, where it was last or else centred on the main screen, at
    // the size the editor opened at, before the window fitted the editor with the title bar and
    // the bars around it: placed again the same way at the size it has now, and on the screen.
    void placeAtTheFittedSize (const juce::PropertySet& settings)
    {
        constexpr int none = -100; // the wrapper's mark for a place never kept
        const int x = settings.getIntValue ("windowX", none), y = settings.getIntValue ("windowY", none);
        if (x != none && y != none)
            setTopLeftPosition (x, y);
        else if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            setTopLeftPosition (display->userArea.getCentreX() - getWidth() / 2, display->userArea.getCentreY() - getHeight() / 2);
        fitTheScreen();
    }

    void handleAsyncUpdate() override { fitTheScreen(); }
    void valueChanged (juce::Value&) override { triggerAsyncUpdate(); }

    void layOutNotices()
    {
        notices.setVisible (notices.heightNeeded() > 0);
        if (auto* content = getContentComponent())
        {
            const auto border = getContentComponentBorder();
            setSize (content->getWidth() + border.getLeftAndRight(), content->getHeight() + border.getTopAndBottom());
        }
        resized();
        fitTheScreen();
    }

    void showWhetherADeviceIsOpen()
    {
        if (aDeviceIsOpen (getDeviceManager()))
            return notices.hide ("device");
        notices.show ("device", "No audio device is open", "Settings...", [this]
                      { showAudioSettings(); });
    }

    // With no device open, the devices are looked for again first: the list the dialog shows
    // is otherwise the one from the start, before the player started the sound server.
    void showAudioSettings()
    {
        openDevicesAgain (getDeviceManager());
        getPluginHolder()->showAudioSettingsDialog();
    }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { showWhetherADeviceIsOpen(); }

    // A device whose server went away is let go, and the devices it had are asked for again
    // each second until they are back: a JACK server started again brings the sound back by
    // itself, its ports connected as at the start.
    void timerCallback() override
    {
        auto& devices = getDeviceManager();
        if (devices.getCurrentAudioDevice() != nullptr && ! aDeviceIsOpen (devices))
            lostADevice = true;
        if (lostADevice)
            openDevicesAgain (devices);
        if (aDeviceIsOpen (devices))
            lostADevice = false;
        showWhetherADeviceIsOpen();
    }

    // The wrapper's Options menu, item for item; the save and the settings are the pedal's own.
    void buttonClicked (juce::Button* button) override
    {
        enum
        {
            audioSettings = 1,
            saveState,
            loadState,
            resetState
        };
        juce::PopupMenu menu;
        menu.addItem (audioSettings, TRANS ("Audio/MIDI Settings..."));
        menu.addSeparator();
        menu.addItem (saveState, TRANS ("Save current state..."));
        menu.addItem (loadState, TRANS ("Load a saved state..."));
        menu.addSeparator();
        menu.addItem (resetState, TRANS ("Reset to default state"));
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (button), [safe = juce::Component::SafePointer<OmbreloWindow> (this)] (int result)
                            {
                                if (safe == nullptr || result == 0)
                                    return;
                                if (result == saveState)
                                    safe->askWhereToSaveState();
                                else if (result == loadState)
                                    safe->askWhichStateToLoad();
                                else if (result == audioSettings)
                                    safe->showAudioSettings();
                                else
                                {
                                    // A reset makes a new editor, sized for the screen alone: the
                                    // window fits it at once, before it is painted too large.
                                    safe->handleMenuResult (result);
                                    safe->fitTheScreen();
                                } });
    }

    // A file name and an extension of the pedal's own, in the home folder; the renderer's
    // --state and "Load a saved state..." read it (and files of any other name).
    void askWhereToSaveState()
    {
        auto& settings = *getPluginHolder()->settings;
        stateChooser = std::make_unique<juce::FileChooser> (TRANS ("Save current state"), proposedStateFile (settings), "*" + stateFileExtension);
        const auto chooserFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting;
        stateChooser->launchAsync (chooserFlags, [this] (const juce::FileChooser& chooser)
                                   { saveStateTo (chooser.getResult()); });
    }

    void saveStateTo (juce::File file)
    {
        if (file == juce::File())
            return;
        // A bare name gets the extension, unless that would replace a file nobody was asked about.
        if (file.getFileExtension().isEmpty() && ! file.withFileExtension (stateFileExtension).exists())
            file = file.withFileExtension (stateFileExtension);
        auto& holder = *getPluginHolder();
        holder.settings->setValue ("lastStateFile", file.getFullPathName());
        juce::MemoryBlock state;
        holder.processor->getStateInformation (state);
        if (! file.replaceWithData (state.getData(), state.getSize()))
            showNotice ("state-file", "Could not write " + file.getFullPathName());
    }

    // Any file may be picked, of any name; it is read only if it is a regular file of a state's
    // size (a FIFO would block the message thread in open(), and the quit with it; a file of
    // gigabytes would be read whole), and loaded all or nothing. What went wrong is on a bar.
    void askWhichStateToLoad()
    {
        auto& settings = *getPluginHolder()->settings;
        stateChooser = std::make_unique<juce::FileChooser> (TRANS ("Load a saved state"), proposedStateFile (settings), juce::String());
        const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        stateChooser->launchAsync (chooserFlags, [this] (const juce::FileChooser& chooser)
                                   { loadStateFrom (chooser.getResult()); });
    }

    void loadStateFrom (const juce::File& file)
    {
        if (file == juce::File())
            return;
        auto& holder = *getPluginHolder();
        holder.settings->setValue ("lastStateFile", file.getFullPathName());
        juce::MemoryBlock state;
        auto why = SettingsReader::readStateFile (file, state);
        if (why.isEmpty())
        {
            if (auto* pedal = dynamic_cast<ClassicProcessor*> (holder.processor.get()))
            {
                if (const auto load = pedal->loadState (state.getData(), (int) state.getSize()); ! load.loaded())
                    why = "it is not a state of this pedal (" + load.describe() + ")";
            }
            else
                holder.processor->setStateInformation (state.getData(), (int) state.getSize());
        }
        if (why.isNotEmpty())
        {
            std::cerr << "Ombrelo: could not load the state " << file.getFullPathName() << ": " << why << "\n";
            return showNotice ("state-file", "Could not load " + file.getFileName() + ": " + why);
        }
        notices.hide ("state-file");
    }

    NoticeBars notices;
    juce::Value inputMuted;
    juce::Point<int> largestWindow; // none yet: any size may be repainted
    bool holding = false, repaintWhenHeld = false, sizeToSendAgain = false, lostADevice = false;
    std::unique_ptr<juce::FileChooser> stateChooser;
};

// Watches the pedal's state on the message thread and writes it to the settings file once it
// has come to rest, or at the latest about a second after it first changed, so a knob being
// turned writes about once a second and once more where it stops. The editor's size is part of
// the state (the processor keeps the scale the editor reports), so it is kept here with the
// sound. Settings that may not be written (a read-only file, a folder in the file's place) are
// never written, and a file that would grow past what the application reads back is not either.
class StateSaver final : private juce::Timer
{
public:
    StateSaver (juce::PropertiesFile& settingsToUse, bool mayWriteToUse, std::function<juce::StandalonePluginHolder*()> holderToUse)
        : settings (settingsToUse), mayWrite (mayWriteToUse), holder (std::move (holderToUse))
    {
        startTimer (tickMs);
    }

    ~StateSaver() override { stopTimer(); }

    // Told when a write fails (false) and when one succeeds after failures (true).
    std::function<void (bool written)> onWriteResult;

    // Changes are in the settings that could not be written, at the last try.
    bool lostChanges() const { return reportedFailure && settings.needsToBeSaved(); }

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
        if (! mayWrite)
            return settings.setNeedsToBeSaved (false);
        if ((juce::int64) SettingsReader::writtenSize (settings.getAllProperties()) > SettingsReader::largestFile)
        {
            if (! std::exchange (reportedTooLarge, true))
                std::cerr << "Ombrelo: the settings would be larger than " << SettingsReader::largestFile / 1024
                          << " KB; not writing them to " << settings.getFile().getFullPathName() << "\n";
            return settings.setNeedsToBeSaved (false);
        }
        if (settings.save())
        {
            platform::syncFolder (settings.getFile().getParentDirectory());
            if (std::exchange (reportedFailure, false) && onWriteResult)
                onWriteResult (true);
            return;
        }
        retryAt = juce::Time::getMillisecondCounter() + retryAfterFailureMs;
        if (! std::exchange (reportedFailure, true))
        {
            std::cerr << "Ombrelo: could not write " << settings.getFile().getFullPathName() << "; trying again\n";
            if (onWriteResult)
                onWriteResult (false);
        }
    }

    static inline const juce::String stateKey { "filterState" };

    juce::PropertiesFile& settings;
    const bool mayWrite;
    std::function<juce::StandalonePluginHolder*()> holder;
    juce::String lastSeen;
    juce::uint32 lastChange = 0, retryAt = 0;
    std::optional<juce::uint32> unsavedSince;
    bool reportedFailure = false, reportedTooLarge = false;
};

// JUCE's StandaloneFilterApp, member for member, plus the checked settings, the saver, the quit
// signals and the command line.
class OmbreloStandaloneApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    // JUCE's own check would lock out every other start on the machine; SettingsClaim takes its place.
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        if (answeredTheCommandLine() || ! foundTheDisplay())
            return quit();
        // The home first: the settings file, and so the one application that may write it,
        // follow from it. Without a home nothing is saved, and nothing needs claiming.
        const bool hasAHome = platform::findTheHomeFolder();
        if (hasAHome && ! claimedTheSettings())
            return quit();

        const auto plan = hasAHome ? planSettings (settingsOptions (true).getDefaultFile()) : planWithoutAHome();
        if (plan.warning.isNotEmpty())
            std::cerr << "Ombrelo: " << plan.warning << "\n";
        settings = std::make_unique<juce::PropertiesFile> (plan.file, settingsOptions (plan.mayWrite));
        // The size once kept here beside the state is in the state itself.
        settings->removeValue ("editorScale");
        if (plan.file != juce::File())
            removeLeftoverTemporaries (plan.file);

        const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        mainWindow = std::make_unique<OmbreloWindow> (getApplicationName(), background, *settings);
        mainWindow->setVisible (true);
        if (plan.notice.isNotEmpty())
            mainWindow->showNotice ("settings", plan.notice);

        saver = std::make_unique<StateSaver> (*settings, plan.mayWrite, [this]
                                              { return holder(); });
        // A folder that cannot be written (a read-only home, one that is not there): the player
        // is told at the first failed save, and the bar goes once a save succeeds.
        saver->onWriteResult = [this, folder = settings->getFile().getParentDirectory().getFullPathName()] (bool written)
        {
            if (mainWindow == nullptr)
                return;
            if (written)
                return mainWindow->hideNotice ("settings-write");
            mainWindow->showNotice ("settings-write", "Settings are not saved: cannot write in " + folder);
        };
        claim.answerLaterStarts ([this]
                                 { bringTheWindowForward(); });

        platform::watchEndings ([this]
                                { systemRequestedQuit(); },
                                [this]
                                { saver->saveNow(); });
    }

    void shutdown() override
    {
        claim.stopAnswering();
        platform::stopWatchingEndings();

        // The window's destructor stores its position and deletes the editor before the
        // processor; the saver writes whatever is left once both are gone.
        if (saver != nullptr)
            saver->saveNow();
        mainWindow = nullptr;
        if (saver != nullptr)
        {
            saver->saveNow();
            // The player was told on the window; a script or a service manager learns it here.
            if (saver->lostChanges())
            {
                std::cerr << "Ombrelo: the sound could not be kept: " << settings->getFile().getFullPathName() << " could not be written\n";
                setApplicationReturnValue (1);
            }
        }
        saver = nullptr;
        settings = nullptr;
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
    // --help and --version answer and end at once, with no window, no display and no sound.
    bool answeredTheCommandLine()
    {
        const auto arguments = getCommandLineParameterArray();
        if (arguments.contains ("--help") || arguments.contains ("-h"))
        {
            // As installed the command is "ombrelo"; in the build folder it is the product's name.
            const auto command = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
            std::cout << "Usage: " << command << " [--help] [--version]\n\n"
                      << JucePlugin_Name << " " << JucePlugin_VersionString << ", " << JucePlugin_Desc << ", by " << JucePlugin_Manufacturer << ".\n"
                      << "Plays your guitar through the pedal, in from and out to the audio device chosen in\n"
                         "Options > Audio/MIDI Settings... ("
                      << platform::audioSystemsForHelp() << ").\n"
                      << "The input starts muted against feedback; unmute it there. The settings and the sound\n"
                         "are kept in "
                      << platform::settingsFileForHelp (juce::String (JucePlugin_Name) + ".settings") << "; Options > Save current state... writes a\n"
                      << stateFileExtension << " file that " << platform::stateFileReadersForHelp() << " read.\n\n"
                      << "  -h, --help     show this help and exit\n"
                         "      --version  show the version and exit\n";
            return true;
        }
        if (arguments.contains ("--version"))
        {
            std::cout << JucePlugin_Name << " " << JucePlugin_VersionString << "\n";
            return true;
        }
        return false;
    }

    // Without a display there is nothing to play with, so the application says why and ends
    // rather than wait unseen.
    bool foundTheDisplay()
    {
        const auto why = platform::whyThereIsNoDisplay();
        if (why.isEmpty())
            return true;
        std::cerr << "Ombrelo: " << why << "\n";
        setApplicationReturnValue (1);
        return false;
    }

    // A second start on these settings ends at once and says so; this one comes forward.
    bool claimedTheSettings()
    {
        const auto file = throughLinks (settingsOptions (true).getDefaultFile());
        const auto start = claim.claim (file);
        if (start == platform::SettingsClaim::Start::first)
            return true;
        auto running = "already running with the settings " + file.getFullPathName();
        if (claim.firstProcess() > 0)
            running << " (process " << claim.firstProcess() << ")";
        if (start == platform::SettingsClaim::Start::broughtTheFirstForward)
            std::cerr << "Ombrelo: " << running << "; brought its window to the front\n";
        else
        {
            std::cerr << "Ombrelo: " << running << ", which does not answer; not starting a second one on the same settings\n";
            setApplicationReturnValue (1);
        }
        return false;
    }

    void bringTheWindowForward()
    {
        if (mainWindow == nullptr)
            return;
        if (mainWindow->isMinimised())
            mainWindow->setMinimised (false);
        mainWindow->toFront (true);
        mainWindow->showNotice ("again", juce::String (JucePlugin_Name) + " was started again: it is already running, here");
    }

    static void askAgainToQuit()
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }

    juce::StandalonePluginHolder* holder() const
    {
        return mainWindow != nullptr ? mainWindow->getPluginHolder() : nullptr;
    }

    platform::SettingsClaim claim;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<OmbreloWindow> mainWindow;
    std::unique_ptr<StateSaver> saver;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new OmbreloStandaloneApp(); }

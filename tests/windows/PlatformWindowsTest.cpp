// The standalone application's Windows side (standalone/PlatformWindows.cpp), run under Wine:
// the settings reader sees every byte of a file, tells the kinds of path apart as on Linux, and
// the settings go where JUCE's standalone wrapper puts them on Windows.

#include "Platform.h"
#include "SettingsReader.h"
#include "plugin/PluginProcessor.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <windows.h>

namespace
{
using Problem = SettingsReader::Problem;

juce::File freshFolder (const char* name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name).getNonexistentSibling();
    folder.createDirectory();
    return folder;
}

// PropertiesFile's binary form: "PROP", a count, then zero-terminated names and values.
juce::MemoryBlock binarySettings (const juce::StringPairArray& values)
{
    juce::MemoryOutputStream out;
    out.write ("PROP", 4);
    out.writeInt (values.size());
    for (int i = 0; i < values.size(); ++i)
    {
        out.write (values.getAllKeys()[i].toRawUTF8(), values.getAllKeys()[i].getNumBytesAsUTF8() + 1);
        out.write (values.getAllValues()[i].toRawUTF8(), values.getAllValues()[i].getNumBytesAsUTF8() + 1);
    }
    return out.getMemoryBlock();
}
} // namespace

// Read in text mode, the C library would turn CR-LF into LF and end the file at the first
// Ctrl-Z: values would change, or the file would be cut short.
TEST (WindowsSettingsReader, ReadsEveryByteAsItIs)
{
    const auto folder = freshFolder ("ombrelo-bytes");
    juce::StringPairArray values;
    values.set ("lastStateFile", "C:\\Users\\player\\tone\r\nsecond line");
    values.set ("note", juce::String ("before ") + juce::String::charToString (0x1a) + " after");
    const auto settings = folder.getChildFile ("binary.settings");
    const auto bytes = binarySettings (values);
    ASSERT_TRUE (settings.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto read = SettingsReader::readFile (settings, SettingsReader::refusalByThePedal);
    ASSERT_EQ (read.problem, Problem::none) << read.describe();
    EXPECT_EQ (read.values, values);

    juce::MemoryBlock saved;
    ClassicProcessor().getStateInformation (saved);
    saved.append ("\r\n\x1a\r", 4); // the bytes a text-mode read would lose or change
    const auto state = folder.getChildFile ("tone.ombrelo-state");
    ASSERT_TRUE (state.replaceWithData (saved.getData(), saved.getSize()));
    juce::MemoryBlock got;
    EXPECT_EQ (SettingsReader::readStateFile (state, got), "");
    EXPECT_EQ (got, saved);
    folder.deleteRecursively();
}

TEST (WindowsSettingsReader, TellsTheKindsOfPathApart)
{
    const auto folder = freshFolder ("ombrelo-kinds");
    const auto good = folder.getChildFile ("good.settings");
    ASSERT_TRUE (good.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES/>\n"));
    const auto large = folder.getChildFile ("large.settings");
    ASSERT_TRUE (large.replaceWithText (juce::String::repeatedString ("A", (int) SettingsReader::largestFile + 1)));
    const struct
    {
        juce::File file;
        Problem expected;
    } rows[] = {
        { good, Problem::none },
        { folder.getChildFile ("missing.settings"), Problem::missing },
        { good.getChildFile ("below-a-file.settings"), Problem::missing },
        { folder, Problem::directory },
        { large, Problem::tooLarge },
    };
    for (const auto& row : rows)
        EXPECT_EQ (SettingsReader::readFile (row.file, SettingsReader::refusalByThePedal).problem, row.expected) << row.file.getFullPathName();
    folder.deleteRecursively();
}

// JUCE's wrapper keeps the settings in the user's application data, in a folder named after the
// application; the Linux folder name would make a folder literally called "~".
TEST (WindowsPlatform, SettingsGoWhereTheWrapperPutsThem)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Ombrelo";
    options.filenameSuffix = ".settings";
    options.folderName = platform::settingsFolderName();
    const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Ombrelo").getChildFile ("Ombrelo.settings");
    EXPECT_EQ (options.getDefaultFile().getFullPathName(), expected.getFullPathName());
    EXPECT_FALSE (options.getDefaultFile().getFullPathName().contains ("~"));
    EXPECT_EQ (platform::settingsFileForHelp ("Ombrelo.settings"), "%APPDATA%\\Ombrelo\\Ombrelo.settings");
}

TEST (WindowsPlatform, AReadOnlyFileIsSeenAsOne)
{
    const auto folder = freshFolder ("ombrelo-read-only");
    const auto file = folder.getChildFile ("Ombrelo.settings");
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES/>"));
    EXPECT_FALSE (platform::isReadOnly (file));
    ASSERT_TRUE (file.setReadOnly (true));
    EXPECT_TRUE (platform::isReadOnly (file));
    ASSERT_TRUE (file.setReadOnly (false));
    EXPECT_FALSE (platform::isReadOnly (file));
    EXPECT_FALSE (platform::isReadOnly (folder.getChildFile ("missing.settings")));
    platform::syncFolder (folder); // nothing to see; it must not fail on a folder
    folder.deleteRecursively();
}

// A second start on the same settings finds the first, which is told on its message thread; a
// start on other settings is a first of its own.
TEST (WindowsPlatform, OneClaimPerSettingsFile)
{
    const auto folder = freshFolder ("ombrelo-claim");
    const auto settings = folder.getChildFile ("Ombrelo.settings");
    platform::SettingsClaim first, second, elsewhere;
    ASSERT_EQ (first.claim (settings), platform::SettingsClaim::Start::first);
    int toldTheFirst = 0;
    first.answerLaterStarts ([&]
                             { ++toldTheFirst; });
    // Windows' names do not care for case, and neither do its file names.
    EXPECT_EQ (second.claim (juce::File (settings.getFullPathName().toUpperCase())), platform::SettingsClaim::Start::broughtTheFirstForward);
    EXPECT_EQ (elsewhere.claim (folder.getChildFile ("Other.settings")), platform::SettingsClaim::Start::first);
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (toldTheFirst == 0 && juce::Time::getMillisecondCounter() < deadline)
    {
        // JUCE's messages to the message thread are window messages on Windows.
        MSG message;
        while (::PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW (&message);
        juce::Thread::sleep (10);
    }
    EXPECT_EQ (toldTheFirst, 1) << "the first application was not told of the second start within 10 s";
    first.stopAnswering();
    folder.deleteRecursively();
}

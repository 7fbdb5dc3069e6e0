// The standalone application's settings file as a player's disk may hold it: damaged, crafted,
// of the wrong kind or far too large. Every such file is refused with what is wrong before
// anything of JUCE's reads it; a sound one gives exactly the values JUCE's PropertiesFile gives.

#include "SettingsReader.h"
#include "TestHelpers.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

// FIFOs, devices, sparse files and the peak resident size: the POSIX side of the reader. Its
// Windows side has tests of its own (tests/windows/PlatformWindowsTest.cpp).
#if ! defined(_WIN32)
    #include <sys/resource.h>
    #include <sys/stat.h>
    #include <unistd.h>
#endif

namespace
{
using Problem = SettingsReader::Problem;

// Builds a new processor for each call and hands it to the shared helper together with the change,
// so no test sees another's edits. With no argument the change is an empty function and the text
// is that of an untouched processor.
juce::String stateText (const std::function<void (juce::ValueTree&)>& change = {})
{
    ClassicProcessor processor;
    return testing_support::stateTextOf (processor, change);
}

// Puts the values between the root tags exactly as given, without escaping. The tests rely on this
// to plant declarations, unclosed tags and stray text, so a caller who wants a sound file must
// pass sound markup.
juce::String settingsXml (const juce::String& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

// Neither argument is escaped: "&amp;" has to be written by the caller, and "&e;" reaches the file
// as a reference to an entity. The value goes into the val attribute; rows that need child
// elements write their VALUE tag by hand.
juce::String valueXml (const juce::String& name, const juce::String& value)
{
    return "  <VALUE name=\"" + name + "\" val=\"" + value + "\"/>\n";
}

std::string bytesOf (const juce::String& text) { return text.toStdString(); }

// Bytes that are not UTF-8 cannot pass through a juce::String unchanged.
std::string rawSettings (const std::string& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "\n</PROPERTIES>\n";
}

// PropertiesFile's binary forms, as its own writer lays them out.
std::string binaryForm (const std::vector<std::pair<std::string, std::string>>& values, int declared)
{
    // The declared count is a parameter of its own, apart from the number of pairs, so that a test
    // can let the header claim 2000000000 values, or -1, over a payload that holds one or none.
    juce::MemoryOutputStream out;
    out.writeInt (declared);
    for (const auto& [key, value] : values)
    {
        // The extra byte is the null that std::string keeps after its text, and it is what ends
        // each key and value. One pair "x" and "1" thus takes 4 bytes of count, 2 of key and 2 of
        // value, 8 in all.
        out.write (key.data(), key.size() + 1);
        out.write (value.data(), value.size() + 1);
    }
    // The length is passed because the data holds null bytes from the count and the terminators;
    // building the string from the pointer alone would stop at the first one.
    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}

// Exactly four bytes are taken from the pointer, so the magic must have at least four characters.
// It stands before the payload and is never compressed.
std::string withMagic (const char* magic, const std::string& payload) { return std::string (magic, 4) + payload; }

std::string compressed (const std::string& payload)
{
    // The compressor lives in an inner scope because its destructor writes the last block and the
    // end of the stream. Reading the output while it still existed would give a stream that is cut
    // short, which is a case the tests make on purpose with substr.
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream zip (out, 9);
        zip.write (payload.data(), payload.size());
    }
    return withMagic ("CPRP", std::string (static_cast<const char*> (out.getData()), out.getDataSize()));
}

// Every in-memory case passes the pedal's own judgement of a state, so a text that decodes
// correctly can still come back as stateRefused.
SettingsReader::Result readBytes (const std::string& bytes)
{
    return SettingsReader::readBytes (bytes.data(), bytes.size(), SettingsReader::refusalByThePedal);
}

std::string repeated (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

struct BadFile
{
    // Printed when a check fails, as the only thing that tells which row of the table it was.
    const char* what;
    // A std::string and not a juce::String, since rows hold null bytes and broken UTF-8. A literal
    // with a null inside needs its length: the "not text" row has 3 bytes, 12 of text and 2 more,
    // hence 17. Literals are split where a hex escape precedes a letter such as E, which would
    // otherwise be read as a further hex digit.
    std::string bytes;
    Problem expected;
};
} // namespace

// JUCE's PropertiesFile is the reference: the same file is read by both and the whole sets of
// values are compared, so the expected result need not be spelled out for each kind of value.
TEST (SettingsReader, SoundFilesGiveTheValuesPropertiesFileGives)
{
    const auto state = stateText();
    const auto audioSetup = "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"/>";
    // Holds both shapes a VALUE can have, a val attribute and a child element. The path mixes
    // letters of two, three and four UTF-8 bytes with escaped markup, so both decoding and
    // unescaping are compared.
    const auto xml = settingsXml (valueXml ("filterState", state) + "  <VALUE name=\"audioSetup\">" + audioSetup + "</VALUE>\n"
                                  + valueXml ("lastStateFile", juce::String (juce::CharPointer_UTF8 ("/home/p/Gitarre-\xc3\xbc \xe2\x82\xac \xf0\x9f\x8e\xb8 &amp; b &lt;1&gt;.ombrelo-state"))) + "<!-- a comment -->\n"
                                  // Text and elements mixed as JUCE's one-line writer still copes with.
                                  + "  <VALUE name=\"mixed\"><D>i<R>x<L/>y</R><E/></D></VALUE>\n");

    // createTempFile only picks an unused path and creates nothing, so the folder has to be made
    // before a file can be written in it.
    const auto folder = juce::File::createTempFile ("settings");
    folder.createDirectory();
    const auto file = folder.getChildFile ("Ombrelo.settings");
    ASSERT_TRUE (file.replaceWithText (xml));
    // PropertiesFile loads in its constructor, so the file must already be written here. Built
    // earlier, it would hold no values.
    juce::PropertiesFile juces (file, {});

    const auto result = SettingsReader::readFile (file, SettingsReader::refusalByThePedal);
    EXPECT_EQ (result.problem, Problem::none) << result.describe();
    EXPECT_EQ (result.values, juces.getAllProperties());
    // Two empty sets would also compare equal, so named values are checked as well. They show that
    // the file was really read and that "&lt;1&gt;" came out as "<1>".
    EXPECT_EQ (result.values["filterState"], state);
    EXPECT_EQ (result.values["lastStateFile"], juce::String (juce::CharPointer_UTF8 ("/home/p/Gitarre-\xc3\xbc \xe2\x82\xac \xf0\x9f\x8e\xb8 & b <1>.ombrelo-state")));

    // The binary forms, plain and compressed, hold the same.
    const std::vector<std::pair<std::string, std::string>> pairs { { "filterState", state.toStdString() }, { "windowX", "12" } };
    // Both forms carry the same two pairs and a true count of 2. They go through the in-memory
    // reader, which has to tell them apart by the first four bytes.
    for (const auto& bytes : { withMagic ("PROP", binaryForm (pairs, 2)), compressed (binaryForm (pairs, 2)) })
    {
        const auto binary = readBytes (bytes);
        EXPECT_EQ (binary.problem, Problem::none) << binary.describe();
        EXPECT_EQ (binary.values["filterState"], state);
        EXPECT_EQ (binary.values["windowX"], "12");
    }
    folder.deleteRecursively();
}

// Each row names the exact problem expected, so a file that is refused for another reason than its
// own fails the test too. This also pins the order of the checks where a file has more than one
// thing wrong with it.
TEST (SettingsReader, DamagedAndCraftedFilesAreRefusedWithWhatIsWrong)
{
    const auto state = stateText();
    // Moves one parameter just past 1 while the text stays well formed. The state therefore
    // decodes, and only the pedal's judgement can refuse it.
    const auto loudVolume = stateText ([] (juce::ValueTree& tree)
                                       { tree.getChildWithProperty ("id", "a").setProperty ("value", 1.0000001, nullptr); });
    // Appends a PARAM with an id and a value in the range of 0 to 1, so it is the additional child
    // that is refused and not a value out of range.
    const auto ninthParameter = stateText ([] (juce::ValueTree& tree)
                                           {
                                               juce::ValueTree extra ("PARAM");
                                               extra.setProperty ("id", "d", nullptr).setProperty ("value", 0.5, nullptr);
                                               tree.appendChild (extra, nullptr); });
    // The state goes in unescaped, which works because JUCE's base64 text uses letters, digits,
    // dot and plus, none of them special in XML. A slash is not among its digits, which is what
    // the row with a foreign digit uses.
    const auto withState = [] (const juce::String& text)
    { return bytesOf (settingsXml (valueXml ("filterState", text))); };
    // 16,000,000 bytes serve two rows: as plain XML the input itself is past the bound, while
    // compressed it shrinks to little and passes the bound only as it is expanded.
    const std::string huge (1000 * 1000 * 16, 'A');
    std::vector<std::pair<std::string, std::string>> manyValues;
    // The keys are numbered so that they all differ and none replaces another. Half of
    // mostElements is already enough for the binary form to be refused.
    for (int i = 0; i < SettingsReader::mostElements / 2; ++i)
        manyValues.push_back ({ "key" + std::to_string (i), "1" });

    // The UTF-8 rows sit just outside what is allowed: C0 AF spells "/" in two bytes where one is
    // due, ED A0 80 is U+D800, the first surrogate, and F4 90 80 80 is U+110000, one past the last
    // code point. In the row about attributes past a line, the values alone come to 40 + 25 = 65
    // bytes, over the 60 at which JUCE breaks.
    const BadFile rows[] = {
        { "cut short", bytesOf (settingsXml (valueXml ("filterState", state)).substring (0, 120)), Problem::doesNotParse },
        { "not text", std::string ("\x00\x01\x7f"
                                   "ELF garbage \xff\xfe",
                                   17),
          Problem::notText },
        { "an overlong UTF-8 letter in a tag", rawSettings ("<VALUE name=\"audioSetup\"><DEVIC\xc1\xac"
                                                            "E/></VALUE>"),
          Problem::notText },
        { "a UTF-8 surrogate", rawSettings ("<VALUE name=\"x\" val=\"\xed\xa0\x80\"/>"), Problem::notText },
        { "past U+10FFFF", rawSettings ("<VALUE name=\"x\" val=\"\xf4\x90\x80\x80\"/>"), Problem::notText },
        { "a cut UTF-8 sequence", rawSettings ("<VALUE name=\"x\" val=\"\xe2\x82\"/>"), Problem::notText },
        { "binary, an overlong UTF-8 letter", withMagic ("PROP", binaryForm ({ { "x", "\xc0\xaf" } }, 1)), Problem::notText },
        { "empty", "", Problem::doesNotParse },
        { "another root", bytesOf ("<SETTINGS/>"), Problem::doesNotParse },
        { "an external DTD", bytesOf ("<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES SYSTEM \"/dev/zero\">\n" + settingsXml (valueXml ("x", "&e;")).fromFirstOccurrenceOf ("?>", false, false)), Problem::declarations },
        { "an internal entity", bytesOf ("<!DOCTYPE PROPERTIES [<!ENTITY e \"lol\">]><PROPERTIES/>"), Problem::declarations },
        { "a declaration inside", bytesOf (settingsXml ("<!ENTITY e \"x\">")), Problem::declarations },
        { "a processing instruction before text", bytesOf (settingsXml ("<?x ?>\nA")), Problem::declarations },
        { "a second XML declaration", bytesOf (settingsXml ("") + "<?xml version=\"1.0\"?>"), Problem::declarations },
        { "an entity with no DTD", bytesOf (settingsXml (valueXml ("x", "&e;"))), Problem::doesNotParse },
        // JUCE writes an element that follows text, and has elements of its own, with a null
        // line break; PropertiesFile does so as it reads the file. The first row is the
        // settings fuzzer's finding, whose last tag JUCE's reader takes as closing them all.
        { "cut short inside nested elements", bytesOf ("<PROPERTIES><VALUE name=\"a\"><D>i<R><L></"), Problem::breaksJucesWriter },
        { "an element after text, with an element inside", bytesOf (settingsXml ("<VALUE name=\"a\"><D>i<R><L/></R></D></VALUE>")), Problem::breaksJucesWriter },
        { "an element after text, ending in an element", bytesOf (settingsXml ("<VALUE name=\"a\"><D><E/>i<R>x<L/></R></D></VALUE>")), Problem::breaksJucesWriter },
        { "binary, a value written back as such markup", withMagic ("PROP", binaryForm ({ { "audioSetup", "<D>i<R><L/></R></D>" } }, 1)), Problem::breaksJucesWriter },
        // It also breaks an indented element's attributes into lines once they pass 60 bytes.
        { "an element after text, its attributes past a line", bytesOf (settingsXml ("<VALUE name=\"a\"><D>i<R a=\"" + repeated ("x", 40) + "\" b=\"" + repeated ("y", 25) + "\" c=\"z\"/></D></VALUE>")), Problem::breaksJucesWriter },
        { "binary, a value whose attributes would break the line", withMagic ("PROP", binaryForm ({ { "l", "<S>/<V name=\"" + repeated ("x", 60) + "\" e=\"f\"/></S>" } }, 1)), Problem::breaksJucesWriter },
        { "deep nesting", bytesOf (settingsXml (repeated ("<a>", 100000))), Problem::tooManyElements },
        { "deep nesting inside a value", bytesOf (settingsXml (valueXml ("audioSetup", repeated ("&lt;a&gt;", 2000)))), Problem::tooManyElements },
        { "a negative state length", withState ("-5.AAAA"), Problem::stateDoesNotDecode },
        { "a state length past 32 bits", withState ("4294967295.AAAA"), Problem::stateDoesNotDecode },
        { "a state length beyond the text", withState ("100." + state.fromFirstOccurrenceOf (".", false, false)), Problem::stateDoesNotDecode },
        { "a state with a foreign digit", withState (state.replaceSection (state.length() - 2, 1, "/")), Problem::stateDoesNotDecode },
        { "a state with no dot", withState ("AAAA"), Problem::stateDoesNotDecode },
        { "a state the pedal refuses (Volume 1.0000001)", withState (loudVolume), Problem::stateRefused },
        { "a state with a ninth parameter", withState (ninthParameter), Problem::stateRefused },
        { "past the size bound", bytesOf (settingsXml (valueXml ("x", huge))), Problem::tooLarge },
        { "binary, counts past the end", withMagic ("PROP", binaryForm ({ { "filterState", "-5.AAAA" } }, 2000000000)), Problem::doesNotParse },
        { "binary, a negative count", withMagic ("PROP", binaryForm ({}, -1)), Problem::doesNotParse },
        { "binary, more values than its XML may hold", withMagic ("PROP", binaryForm (manyValues, (int) manyValues.size())), Problem::tooManyElements },
        { "binary, markup in a value", withMagic ("PROP", binaryForm ({ { "audioSetup", repeated ("<a>", 5000) } }, 1)), Problem::tooManyElements },
        { "compressed, past the bound once expanded", compressed (binaryForm ({ { "x", huge } }, 1)), Problem::tooLarge },
        { "compressed, cut short", compressed (binaryForm ({ { "filterState", state.toStdString() } }, 1)).substr (0, 30), Problem::doesNotParse },
    };
    for (const auto& row : rows)
    {
        const auto result = readBytes (row.bytes);
        EXPECT_EQ (result.problem, row.expected) << row.what << ": " << result.describe();
        EXPECT_FALSE (result.usable()) << row.what;
        EXPECT_TRUE (result.values.size() == 0 || result.problem != Problem::none) << row.what;
    }
}

#if ! defined(_WIN32)
TEST (SettingsReader, AHugeCompressedValueIsRefusedWithoutExpandingIt)
{
    // 512 MB of one value, as in a file a few hundred kilobytes long: refused after reading at
    // most the bound, so the process grows by about that and not by the value.
    juce::MemoryOutputStream out;
    // The stream is written by hand instead of with compressed(), which would need the whole 512
    // MB in memory first and so raise the peak that is measured below.
    out.write ("CPRP", 4);
    {
        juce::GZIPCompressorOutputStream zip (out, 9);
        // A count of 1 as a little-endian 32-bit number, then the key and its null. The explicit
        // length of 4 keeps the three zero bytes, which a plain literal would lose.
        const std::string header = std::string ("\x01\x00\x00\x00", 4) + "filterState" + std::string (1, '\0');
        zip.write (header.data(), header.size());
        const std::string block (1 << 20, 'A');
        for (int i = 0; i < 512; ++i)
            zip.write (block.data(), block.size());
    }
    // Were the compressed data itself past the bound, it would be refused as tooLarge before any
    // expansion, and the test would prove nothing about expanding.
    ASSERT_LT ((juce::int64) out.getDataSize(), SettingsReader::largestFile) << "the file itself must be small enough to be read";
    rusage before {}, after {};
    getrusage (RUSAGE_SELF, &before);
    const auto result = SettingsReader::readBytes (out.getData(), out.getDataSize(), SettingsReader::refusalByThePedal);
    getrusage (RUSAGE_SELF, &after);
    EXPECT_EQ (result.problem, Problem::tooLarge) << result.describe();
    // ru_maxrss is the highest size the process has ever had and does not fall when memory is
    // freed, so even a buffer released before readBytes returns is counted. On Linux the unit is a
    // kilobyte, which makes the limit 16 MB against a value of 512 MB.
    const long grownKb = after.ru_maxrss - before.ru_maxrss;
    EXPECT_LT (grownKb, 16 * 1024) << "the peak resident size grew by " << grownKb << " KB";
}

// The kind of file is judged on what a link leads to: a link to a sound file is read, and a link
// to a FIFO is refused like the FIFO itself.
TEST (SettingsReader, OnlyRegularFilesAreOpenedAndNeverBlock)
{
    const auto folder = juce::File::createTempFile ("settings");
    folder.createDirectory();
    const auto good = folder.getChildFile ("good.settings");
    ASSERT_TRUE (good.replaceWithText (settingsXml (valueXml ("filterState", stateText()))));
    const auto fifo = folder.getChildFile ("fifo.settings");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto linkToGood = folder.getChildFile ("link.settings");
    const auto linkToFifo = folder.getChildFile ("fifo-link.settings");
    // The object is the target and the argument is the link to be created; true replaces anything
    // already at that path.
    ASSERT_TRUE (good.createSymbolicLink (linkToGood, true));
    ASSERT_TRUE (fifo.createSymbolicLink (linkToFifo, true));
    const auto large = folder.getChildFile ("large.settings");
    // The value alone is as long as the largest file allowed, so the markup around it is what
    // pushes the file past the bound.
    ASSERT_TRUE (large.replaceWithText (settingsXml (valueXml ("x", juce::String::repeatedString ("A", (int) SettingsReader::largestFile)))));

    // A path that runs through a regular file as if it were a folder counts as missing, the same
    // as a name that is not there. /dev/zero never ends, so its kind has to be found out before
    // reading for its end.
    const struct
    {
        juce::File file;
        Problem expected;
    } rows[] = {
        { good, Problem::none },
        { linkToGood, Problem::none },
        { folder.getChildFile ("missing.settings"), Problem::missing },
        { good.getChildFile ("below-a-file.settings"), Problem::missing },
        { folder, Problem::directory },
        { fifo, Problem::notARegularFile }, // no writer: opening it would block for good
        { linkToFifo, Problem::notARegularFile },
        { juce::File ("/dev/zero"), Problem::notARegularFile },
        { large, Problem::tooLarge },
    };
    // A reader that opened the FIFO in blocking mode would not fail here but hang, as nothing ever
    // opens the other end.
    for (const auto& row : rows)
        EXPECT_EQ (SettingsReader::readFile (row.file, SettingsReader::refusalByThePedal).problem, row.expected) << row.file.getFullPathName();
    folder.deleteRecursively();
}

// "Load a saved state..." reads the file the player picked by the same rules, up to a state's
// largest size: a FIFO would block the message thread in open(), and a file of gigabytes would
// be read whole.
TEST (SettingsReader, StateFilesAreReadOnlyWhenRegularAndOfAStatesSize)
{
    const auto folder = juce::File::createTempFile ("states");
    folder.createDirectory();
    // The bytes as the processor hands them to a host, not the base64 text kept under filterState
    // in the settings.
    juce::MemoryBlock saved;
    ClassicProcessor().getStateInformation (saved);
    const auto good = folder.getChildFile ("good.ombrelo-state");
    ASSERT_TRUE (good.replaceWithData (saved.getData(), saved.getSize()));
    const auto fifo = folder.getChildFile ("fifo.ombrelo-state");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto linkToFifo = folder.getChildFile ("fifo-link.ombrelo-state");
    ASSERT_TRUE (fifo.createSymbolicLink (linkToFifo, true));
    // The largest size, and a file of 3 GB that holds no blocks (nothing is written to the disk).
    const auto largest = folder.getChildFile ("largest.ombrelo-state");
    const auto huge = folder.getChildFile ("huge.ombrelo-state");
    // 65536 bytes is exactly the largest size still read, and 3LL << 30 is 3,221,225,472, more
    // than a signed 32-bit size can hold. The file is created first because truncate only changes
    // the length of one that exists.
    for (const auto& [file, size] : { std::pair { largest, (off_t) 65536 }, std::pair { huge, (off_t) (3LL << 30) } })
    {
        ASSERT_TRUE (file.create().wasOk());
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), size), 0);
    }

    const struct
    {
        juce::File file;
        const char* refusal; // empty when read
        size_t size;
    } rows[] = {
        { good, "", saved.getSize() },
        { largest, "", 65536 },
        { folder.getChildFile ("missing.ombrelo-state"), "it does not exist", 0 },
        { folder, "it is a folder, not a file", 0 },
        { fifo, "it is not a regular file (a FIFO, a device or a socket)", 0 },
        { linkToFifo, "it is not a regular file (a FIFO, a device or a socket)", 0 },
        { juce::File ("/dev/zero"), "it is not a regular file (a FIFO, a device or a socket)", 0 },
        { huge, "it is larger than 64 KB, which no saved state is", 0 },
    };
    for (const auto& row : rows)
    {
        juce::MemoryBlock state;
        EXPECT_EQ (SettingsReader::readStateFile (row.file, state), row.refusal) << row.file.getFullPathName();
        // An empty refusal means the file was read, and only then is the size compared; the size
        // of a refused row is just a filler.
        if (*row.refusal == 0)
        {
            EXPECT_EQ (state.getSize(), row.size) << row.file.getFullPathName();
        }
    }
    juce::MemoryBlock state;
    ASSERT_EQ (SettingsReader::readStateFile (good, state), "");
    EXPECT_EQ (state, saved);
    folder.deleteRecursively();
}

#endif

// JUCE's own decoder supplies the expected bytes for a sound text. The rest checks that
// decodeState takes only the exact form of a decimal count, a dot and as many digits as that count
// needs.
TEST (SettingsReader, StatesDecodeOnlyAsJuceWritesThem)
{
    const auto state = stateText();
    juce::MemoryBlock decoded, expected;
    ASSERT_TRUE (expected.fromBase64Encoding (state));
    EXPECT_TRUE (SettingsReader::decodeState (state, decoded));
    EXPECT_EQ (decoded, expected);

    // Five bytes are 40 bits, at 6 bits a digit 7 digits, so "+5." and " 5." have the right number
    // of digits and are refused for the sign and the space alone. 4294967295 would become -1 in a
    // signed 32-bit number, the 20 nines overflow 64 bits too, and a count of 0 is refused even
    // though no digits are missing.
    const char* const refused[] = { "", ".", "0.", "-5.AAAA", "+5.AAAAAAA", " 5.AAAAAAA", "4294967295.AAAA", "99999999999999999999.A", "65537." };
    for (const auto* text : refused)
        EXPECT_FALSE (SettingsReader::decodeState (text, decoded)) << text;
    // One digit too few or too many for the count.
    EXPECT_FALSE (SettingsReader::decodeState (state.dropLastCharacters (1), decoded));
    EXPECT_FALSE (SettingsReader::decodeState (state + "A", decoded));
}

// writtenSize has to match the file to the byte, so the values cover what changes the length: a
// long plain text, a value that is itself XML and is written as a child element, and a path whose
// "&" grows to "&amp;", four bytes more.
TEST (SettingsReader, WrittenSizeIsWhatPropertiesFileWrites)
{
    const auto file = juce::File::createTempFile ("settings");
    juce::PropertiesFile settings (file, {});
    settings.setValue ("filterState", stateText());
    settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"ALSA\"/>");
    settings.setValue ("lastStateFile", "/home/p/a & b.ombrelo-state");
    // setValue only changes the values in memory and leaves writing for later, so the file has no
    // size to compare until save has run.
    ASSERT_TRUE (settings.save());
    EXPECT_EQ ((juce::int64) SettingsReader::writtenSize (settings.getAllProperties()), file.getSize());
    file.deleteFile();
}

#include "SettingsReader.h"

#include "Platform.h"
#include "plugin/PluginProcessor.h"
#include "state/StateStream.h"
#include "state/StateText.h"

#include <cstring>

namespace
{
using Problem = SettingsReader::Problem;
using Result = SettingsReader::Result;

// What PropertiesFile writes and reads.
const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";
const char* const nameAttribute = "name";
const char* const valueAttribute = "val";
constexpr int binaryMagic = (int) juce::ByteOrder::makeInt ('P', 'R', 'O', 'P');
constexpr int compressedMagic = (int) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P');

Result refused (Problem problem, juce::String detail = {})
{
    Result result;
    result.problem = problem;
    result.detail = std::move (detail);
    return result;
}

bool startsWith (const char* text, const char* end, const char* prefix)
{
    const auto length = std::strlen (prefix);
    return (size_t) (end - text) >= length && std::memcmp (text, prefix, length) == 0;
}

// UTF-8 as the standard has it: no overlong form, no surrogate, nothing past U+10FFFF, no NUL.
// JUCE's own check lets overlong forms through, and its strings then read them differently from
// one pass to the next.
bool isStrictUtf8 (const char* text, size_t size)
{
    const auto* c = reinterpret_cast<const unsigned char*> (text);
    const auto* const end = c + size;
    while (c < end)
    {
        const unsigned lead = *c++;
        if (lead == 0)
            return false;
        if (lead < 0x80)
            continue;
        int extra = 1; // the bytes that follow the lead
        if (lead >= 0xe0)
            extra = lead >= 0xf0 ? 3 : 2;
        if (lead < 0xc2 || lead > 0xf4 || end - c < extra)
            return false;
        unsigned codePoint = lead & (0x3fu >> extra);
        for (int i = 0; i < extra; ++i, ++c)
        {
            if ((*c & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (*c & 0x3fu);
        }
        constexpr unsigned smallest[] = { 0, 0x80, 0x800, 0x10000 };
        if (codePoint < smallest[extra] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
    }
    return true;
}

// Markup the XML reader would follow: no declaration (a DOCTYPE is where external files and
// self-expanding entities come from; comments and CDATA are plain) and no processing
// instruction but the XML declaration at the very start (JUCE's reader skips one inside an
// element, then rolls back to it before text, and never ends), and few enough elements that its
// recursion stays shallow. Every element opens with a '<', so counting them (into `openings`,
// closing tags included) bounds the depth.
Problem checkMarkup (const char* text, size_t size, int& openings, bool mayStartWithXmlDeclaration)
{
    const char* const end = text + size;
    const char* start = text;
    while (start < end && juce::CharacterFunctions::isWhitespace (*start))
        ++start;
    for (const char* c = text; c < end; ++c)
    {
        if (*c != '<')
            continue;
        if (++openings > SettingsReader::mostElements)
            return Problem::tooManyElements;
        const char next = c + 1 < end ? c[1] : 0;
        if (next == '!' && ! startsWith (c, end, "<!--") && ! startsWith (c, end, "<![CDATA["))
            return Problem::declarations;
        if (next == '?' && ! (mayStartWithXmlDeclaration && c == start && startsWith (c, end, "<?xml ")))
            return Problem::declarations;
    }
    return Problem::none;
}

// How many bytes the writer puts out for an element's attribute: a space, the name, `="`, the
// value as it escapes it, and `"`. Measured by the writer itself, on an element of its own.
int writtenAttributeLength (const juce::XmlElement& element, int index)
{
    juce::XmlElement alone ("t");
    alone.setAttribute (element.getAttributeName (index), element.getAttributeValue (index));
    constexpr int openingAndClosing = 4; // "<t" and "/>"
    return alone.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).getNumBytesAsUTF8() - openingAndClosing;
}

// An indented element wraps its attributes once their line has grown past the format's width:
// before each attribute that follows such a line, the writer puts out a line break.
bool wrapsItsAttributes (const juce::XmlElement& element)
{
    const int width = juce::XmlElement::TextFormat().lineWrapLength;
    int lineLength = 0;
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        if (lineLength > width)
            return true;
        lineLength += writtenAttributeLength (element, i);
    }
    return false;
}

// PropertiesFile reads a value held as markup by writing that markup out on one line, which
// JUCE's XmlElement does with no line-break characters at all (a null pointer). An element that
// follows text is written as if indented, though, and it then writes that null line break before
// a child element not preceded by text, at its end unless text ends it, and between attributes
// once they run past the line's width: strlen (nullptr), and the application dies at every
// start. This follows the writer's steps without writing.
bool breaksTheOneLineWriter (const juce::XmlElement& element, bool indented)
{
    if (indented && wrapsItsAttributes (element))
        return true;
    bool afterText = false;
    for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (child->isTextElement())
        {
            afterText = true;
            continue;
        }
        if ((indented && ! afterText) || breaksTheOneLineWriter (*child, indented || afterText))
            return true;
        afterText = false;
    }
    return indented && element.getFirstChildElement() != nullptr && ! afterText;
}

// A value the application later reads as XML (the audio setup) goes through the same reader.
// So does the file the application writes from these values at its next start: each value
// becomes an element and a closing tag around whatever markup it holds, inside the header and
// the root's two tags.
Problem checkValues (const juce::StringPairArray& values)
{
    constexpr int headerAndRoot = 3, tagsPerValue = 2;
    int openings = headerAndRoot;
    for (const auto& value : values.getAllValues())
    {
        openings += tagsPerValue;
        if (openings > SettingsReader::mostElements)
            return Problem::tooManyElements;
        if (const auto problem = checkMarkup (value.toRawUTF8(), value.getNumBytesAsUTF8(), openings, false); problem != Problem::none)
            return problem;
        // As PropertiesFile writes the value (see writtenSize) and reads it back.
        if (value.containsChar ('<'))
            if (const auto markup = juce::parseXML (value); markup != nullptr && breaksTheOneLineWriter (*markup, false))
                return Problem::breaksJucesWriter;
    }
    return Problem::none;
}

Result readXml (const char* data, size_t size)
{
    if (! isStrictUtf8 (data, size))
        return refused (Problem::notText);
    int openings = 0;
    if (const auto problem = checkMarkup (data, size, openings, true); problem != Problem::none)
        return refused (problem);

    // A document made from text has no input source, so nothing outside it can ever be read.
    juce::XmlDocument document (juce::String::fromUTF8 (data, (int) size));
    const auto root = document.getDocumentElementIfTagMatches (fileTag);
    if (root == nullptr || document.getLastParseError().isNotEmpty())
        return refused (Problem::doesNotParse, document.getLastParseError());

    // As PropertiesFile::loadAsXml takes them: a value that is XML is kept as its text.
    Result result;
    for (auto* element : root->getChildWithTagNameIterator (valueTag))
    {
        const auto name = element->getStringAttribute (nameAttribute);
        if (name.isEmpty())
            continue;
        const auto* child = element->getFirstChildElement();
        if (child != nullptr && breaksTheOneLineWriter (*child, false))
            return refused (Problem::breaksJucesWriter);
        result.values.set (name, child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) : element->getStringAttribute (valueAttribute));
    }
    return result;
}

// PropertiesFile's binary form: a count, then that many pairs of zero-terminated strings. A
// count or a string that runs past the end is a file cut short (JUCE would load what it finds).
Result readBinary (const char* data, size_t size)
{
    const Result cutShort = refused (Problem::doesNotParse, "cut short");
    if (size < 4)
        return cutShort;
    const int declared = (int) juce::ByteOrder::littleEndianInt (data);
    const char* next = data + 4;
    const char* const end = data + size;
    if (declared < 0)
        return cutShort;
    Result result;
    for (int i = 0; i < declared; ++i)
    {
        juce::String pair[2];
        for (auto& text : pair)
        {
            const auto* terminator = next < end ? static_cast<const char*> (std::memchr (next, 0, (size_t) (end - next))) : nullptr;
            if (terminator == nullptr)
                return cutShort;
            if (! isStrictUtf8 (next, (size_t) (terminator - next)))
                return refused (Problem::notText);
            text = juce::String::fromUTF8 (next, (int) (terminator - next));
            next = terminator + 1;
        }
        if (pair[0].isNotEmpty())
            result.values.set (pair[0], pair[1]);
    }
    return result;
}

// The compressed form is read no further than the largest file once expanded, into a block
// that grows with what it expands to.
Result readCompressed (const char* data, size_t size)
{
    juce::MemoryInputStream compressed (data + 4, size - 4, false);
    juce::GZIPDecompressorInputStream expanding (compressed);
    juce::MemoryBlock expanded;
    const auto got = expanding.readIntoMemoryBlock (expanded, (ssize_t) SettingsReader::largestFile + 1);
    if ((juce::int64) got > SettingsReader::largestFile)
        return refused (Problem::tooLarge, "once expanded");
    return readBinary (static_cast<const char*> (expanded.getData()), got);
}

Result readForm (const char* data, size_t size)
{
    const int magic = size >= 4 ? (int) juce::ByteOrder::littleEndianInt (data) : 0;
    if (magic == compressedMagic)
        return readCompressed (data, size);
    if (magic == binaryMagic)
        return readBinary (data + 4, size - 4);
    return readXml (data, size);
}

} // namespace

bool SettingsReader::decodeState (const juce::String& text, juce::MemoryBlock& decoded)
{
    auto block = state_text::decode (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (! block.has_value())
        return false;
    decoded = std::move (*block);
    return true;
}

juce::String SettingsReader::refusalByThePedal (const juce::MemoryBlock& state)
{
    PedalState::Values values;
    const auto load = ClassicProcessor::stateFormat().check (state.getData(), (int) state.getSize(), values);
    return load.loaded() ? juce::String() : load.describe();
}

SettingsReader::Result SettingsReader::readBytes (const void* data, size_t size, const StateCheck& acceptsState)
{
    if ((juce::int64) size > largestFile)
        return refused (Problem::tooLarge);

    auto result = readForm (static_cast<const char*> (data), size);
    if (result.problem != Problem::none)
        return result;
    if (const auto problem = checkValues (result.values); problem != Problem::none)
        return refused (problem, "with its values");

    if (result.values.containsKey ("filterState"))
    {
        juce::MemoryBlock state;
        if (! decodeState (result.values["filterState"], state))
            return refused (Problem::stateDoesNotDecode);
        if (auto why = acceptsState != nullptr ? acceptsState (state) : juce::String(); why.isNotEmpty())
            return refused (Problem::stateRefused, why);
    }
    return result;
}

namespace
{
// A whole regular file of at most `limit` bytes into `bytes`, through the platform's read-only
// file: anything but a regular file is refused from its status, before it is opened (a FIFO
// would block the open for good); it is opened without blocking and checked again once open, in
// case the path changed in between, and never more than one byte past the limit is read,
// however large the file has become.
Problem readRegularFile (const juce::File& file, juce::int64 limit, juce::MemoryBlock& bytes, juce::String& detail)
{
    using Kind = platform::ReadOnlyFile::Kind;
    juce::int64 size = 0;
    switch (platform::ReadOnlyFile::look (file, size, detail))
    {
        case Kind::missing:
            return Problem::missing;
        case Kind::directory:
            return Problem::directory;
        case Kind::notARegularFile:
            return Problem::notARegularFile;
        case Kind::unreadable:
            return Problem::unreadable;
        case Kind::regular:
            break;
    }
    if (size > limit)
        return Problem::tooLarge;

    platform::ReadOnlyFile opened (file);
    if (detail = opened.openError(); detail.isNotEmpty())
        return Problem::unreadable;
    size_t got = 0;
    const bool regular = opened.isRegular (size);
    bool failed = ! regular;
    // Sized to the file as it stands, with a byte more to see it grow; one that grows while it
    // is read is followed up to one byte past the limit, which is enough to refuse it.
    const auto wholeRead = (size_t) limit + 1;
    bytes.setSize (failed ? 0 : (size_t) juce::jlimit<juce::int64> (0, limit, size) + 1);
    while (! failed)
    {
        if (got == bytes.getSize())
        {
            if (got >= wholeRead)
                break;
            bytes.setSize (juce::jmin (got * 2, wholeRead));
        }
        const auto n = opened.read (static_cast<char*> (bytes.getData()) + got, bytes.getSize() - got);
        if (n == 0)
            break;
        if (n < 0)
            failed = true;
        else
            got += (size_t) n;
    }
    if (failed)
        return regular ? Problem::unreadable : Problem::notARegularFile;
    if ((juce::int64) got > limit)
        return Problem::tooLarge;
    bytes.setSize (got);
    return Problem::none;
}
} // namespace

SettingsReader::Result SettingsReader::readFile (const juce::File& file, const StateCheck& acceptsState)
{
    juce::MemoryBlock bytes;
    juce::String detail;
    if (const auto problem = readRegularFile (file, largestFile, bytes, detail); problem != Problem::none)
        return refused (problem, problem == Problem::unreadable ? detail : juce::String());
    return readBytes (bytes.getData(), bytes.getSize(), acceptsState);
}

juce::String SettingsReader::readStateFile (const juce::File& file, juce::MemoryBlock& state)
{
    juce::String detail;
    const auto problem = readRegularFile (file, state_stream::largestState, state, detail);
    if (problem == Problem::none)
        return {};
    if (problem == Problem::missing)
        return "it does not exist";
    if (problem == Problem::directory)
        return "it is a folder, not a file";
    if (problem == Problem::notARegularFile)
        return "it is not a regular file (a FIFO, a device or a socket)";
    if (problem == Problem::tooLarge)
        return "it is larger than " + juce::String (state_stream::largestState / 1024) + " KB, which no saved state is";
    return detail.isEmpty() ? "it cannot be read" : "it cannot be read (" + detail + ")";
}

size_t SettingsReader::writtenSize (const juce::StringPairArray& values)
{
    // As PropertiesFile::saveAsXml builds its document.
    juce::XmlElement document (fileTag);
    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = document.createNewChildElement (valueTag);
        element->setAttribute (nameAttribute, values.getAllKeys()[i]);
        if (auto child = juce::parseXML (values.getAllValues()[i]))
            element->addChildElement (child.release());
        else
            element->setAttribute (valueAttribute, values.getAllValues()[i]);
    }
    return document.toString().getNumBytesAsUTF8();
}

juce::String SettingsReader::Result::describe() const
{
    const auto withDetail = [this] (juce::String text)
    { return detail.isEmpty() ? text : text + " (" + detail + ")"; };
    switch (problem)
    {
        case Problem::none:
            return "can be read";
        case Problem::missing:
            return "does not exist yet";
        case Problem::directory:
            return "is a folder, not a file";
        case Problem::notARegularFile:
            return "is not a regular file (a FIFO, a device or a socket)";
        case Problem::unreadable:
            return withDetail ("cannot be read");
        case Problem::tooLarge:
            return withDetail ("is larger than " + juce::String (largestFile / 1024) + " KB");
        case Problem::notText:
            return "is not UTF-8 text";
        case Problem::declarations:
            return withDetail ("holds a document type, an entity or a processing instruction, which are never read");
        case Problem::tooManyElements:
            return withDetail ("holds more than " + juce::String (mostElements) + " elements");
        case Problem::breaksJucesWriter:
            return withDetail ("holds a value that mixes text and elements as no settings file does, which JUCE cannot read");
        case Problem::doesNotParse:
            return withDetail ("is not a settings file");
        case Problem::stateDoesNotDecode:
            return "holds a sound (filterState) that is damaged";
        case Problem::stateRefused:
            return withDetail ("holds a sound (filterState) the pedal cannot load");
    }
    return {};
}

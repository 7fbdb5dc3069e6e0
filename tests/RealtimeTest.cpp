// The audio thread of the shipped binaries, measured from outside: a host built on JUCE's
// hosting classes loads the VST3 and LV2 bundles and plays them, while the counter preloaded
// into the process (AllocationCounter.cpp) records every heap call and every mutex lock made
// on the audio thread inside processBlock. Each call is named by the frame it comes from.
// Our code must make none. The few JUCE's own wrappers make are listed below by frame, for the
// JUCE version that makes them, with the exact number expected; anything else fails.

#include "AllocationCounter.h"

#include "HostedFormats.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

namespace
{
//==============================================================================
// The counter's entry points, found at run time: without the preload the test says so.
struct Counter
{
    decltype (&ombrelo_rt_watch) watch = nullptr;
    decltype (&ombrelo_rt_count) count = nullptr;
    decltype (&ombrelo_rt_event) event = nullptr;
    decltype (&ombrelo_rt_clear) clear = nullptr;

    bool present() const { return watch != nullptr && count != nullptr && event != nullptr && clear != nullptr; }
};

const Counter& counter()
{
    static const Counter c = []
    {
        Counter found;
        found.watch = reinterpret_cast<decltype (&ombrelo_rt_watch)> (dlsym (RTLD_DEFAULT, "ombrelo_rt_watch"));
        found.count = reinterpret_cast<decltype (&ombrelo_rt_count)> (dlsym (RTLD_DEFAULT, "ombrelo_rt_count"));
        found.event = reinterpret_cast<decltype (&ombrelo_rt_event)> (dlsym (RTLD_DEFAULT, "ombrelo_rt_event"));
        found.clear = reinterpret_cast<decltype (&ombrelo_rt_clear)> (dlsym (RTLD_DEFAULT, "ombrelo_rt_clear"));
        return found;
    }();
    return c;
}

//==============================================================================
// Function names from a binary's full symbol table: the plug-in hides JUCE's symbols from the
// dynamic table, so dladdr alone would only give offsets.
class Symbols
{
public:
    // "function" for a return address, and the file it lies in. The same few addresses come
    // back thousands of times, so each is looked up once.
    std::string nameOf (void* returnAddress, std::string& file)
    {
        auto [it, inserted] = names.try_emplace (returnAddress);
        if (inserted)
            it->second.first = lookUp (returnAddress, it->second.second);
        file = it->second.second;
        return it->second.first;
    }

private:
    std::string lookUp (void* returnAddress, std::string& file)
    {
        Dl_info info {};
        const auto address = reinterpret_cast<uintptr_t> (returnAddress) - 1; // inside the call
        if (dladdr (reinterpret_cast<void*> (address), &info) == 0 || info.dli_fname == nullptr)
        {
            file = "?";
            return "?";
        }
        file = info.dli_fname;
        const auto offset = address - reinterpret_cast<uintptr_t> (info.dli_fbase);
        const auto& table = tableFor (file);
        auto it = std::upper_bound (table.begin(), table.end(), offset, [] (uintptr_t a, const Symbol& s)
                                    { return a < s.start; });
        if (it != table.begin() && offset < std::prev (it)->start + std::prev (it)->size)
            return demangle (std::prev (it)->name);
        if (info.dli_sname != nullptr)
            return demangle (info.dli_sname);
        return "+" + juce::String::toHexString ((juce::int64) offset).toStdString();
    }

    struct Symbol
    {
        uintptr_t start, size;
        std::string name;
    };

    static std::string demangle (const std::string& mangled)
    {
        int status = 0;
        char* plain = abi::__cxa_demangle (mangled.c_str(), nullptr, nullptr, &status);
        std::string name = status == 0 && plain != nullptr ? plain : mangled;
        std::free (plain);
        return name;
    }

    const std::vector<Symbol>& tableFor (const std::string& file)
    {
        auto [it, inserted] = tables.try_emplace (file);
        if (inserted)
            it->second = read (file);
        return it->second;
    }

    static std::vector<Symbol> read (const std::string& file)
    {
        std::vector<Symbol> symbols;
        const int fd = open (file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return symbols;
        struct stat st
        {
        };
        fstat (fd, &st);
        void* mapped = mmap (nullptr, (size_t) st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        close (fd);
        if (mapped == MAP_FAILED)
            return symbols;
        const auto* base = static_cast<const char*> (mapped);
        const auto* header = reinterpret_cast<const Elf64_Ehdr*> (base);
        if ((size_t) st.st_size >= sizeof (Elf64_Ehdr) && std::memcmp (header->e_ident, ELFMAG, SELFMAG) == 0
            && header->e_ident[EI_CLASS] == ELFCLASS64)
        {
            const auto* sections = reinterpret_cast<const Elf64_Shdr*> (base + header->e_shoff);
            for (int pass = 0; pass < 2 && symbols.empty(); ++pass) // the full table, else the dynamic one
                for (int s = 0; s < header->e_shnum; ++s)
                {
                    if (sections[s].sh_type != (pass == 0 ? SHT_SYMTAB : SHT_DYNSYM))
                        continue;
                    const auto* names = base + sections[sections[s].sh_link].sh_offset;
                    const auto* entries = reinterpret_cast<const Elf64_Sym*> (base + sections[s].sh_offset);
                    const auto count = sections[s].sh_size / sizeof (Elf64_Sym);
                    for (size_t i = 0; i < count; ++i)
                        if (ELF64_ST_TYPE (entries[i].st_info) == STT_FUNC && entries[i].st_value != 0)
                            symbols.push_back ({ entries[i].st_value, std::max<uintptr_t> (entries[i].st_size, 1), names + entries[i].st_name });
                }
        }
        munmap (mapped, (size_t) st.st_size);
        std::sort (symbols.begin(), symbols.end(), [] (const Symbol& a, const Symbol& b)
                   { return a.start < b.start; });
        return symbols;
    }

    std::map<std::string, std::vector<Symbol>> tables;
    std::map<void*, std::pair<std::string, std::string>> names;
};

bool isSystemLibrary (const std::string& file)
{
    static const std::string counterFile = []
    {
        Dl_info info {};
        dladdr (reinterpret_cast<void*> (counter().watch), &info);
        return std::string (info.dli_fname != nullptr ? info.dli_fname : "");
    }();
    const auto name = file.substr (file.rfind ('/') + 1);
    for (const char* prefix : { "libc.so", "libstdc++", "libgcc_s", "libm.so", "ld-linux", "libpthread" })
        if (name.rfind (prefix, 0) == 0)
            return true;
    return file == counterFile;
}

//==============================================================================
enum class Kind
{
    allocation,
    release,
    lock
};

const char* kindName (Kind kind)
{
    switch (kind)
    {
        case Kind::allocation:
            return "allocation";
        case Kind::release:
            return "free";
        case Kind::lock:
            return "lock";
    }
    return "?";
}

Kind kindOf (OmbreloRtKind kind)
{
    if (kind == OMBRELO_RT_LOCK)
        return Kind::lock;
    return kind == OMBRELO_RT_FREE ? Kind::release : Kind::allocation;
}

// One recorded call: its kind, and the functions it came through, innermost first, without
// the C and C++ libraries' own frames.
struct Call
{
    Kind kind;
    std::vector<std::string> frames; // "function  [file]"
    bool fromPlugin = false; // made by code in the plug-in's binary, not by the host's
};

bool isPluginBinary (const std::string& file)
{
    const auto name = file.substr (file.rfind ('/') + 1);
    return name == "Ombrelo.so" || name == "libOmbrelo.so";
}

std::vector<Call> takeCalls (Symbols& symbols)
{
    std::vector<Call> calls;
    const int total = counter().count();
    EXPECT_LE (total, OMBRELO_RT_MAX_EVENTS) << "more calls than the counter's table holds";
    for (int i = 0; i < std::min (total, OMBRELO_RT_MAX_EVENTS); ++i)
    {
        const auto* event = counter().event (i);
        Call call { kindOf (event->kind), {} };
        for (int f = 0; f < event->numFrames; ++f)
        {
            std::string file;
            auto name = symbols.nameOf (event->frames[f], file);
            if (isSystemLibrary (file))
                continue;
            if (call.frames.empty())
                call.fromPlugin = isPluginBinary (file);
            call.frames.push_back (name + "  [" + file.substr (file.rfind ('/') + 1) + "]");
        }
        calls.push_back (std::move (call));
    }
    counter().clear();
    return calls;
}

//==============================================================================
// What the host did in the blocks it watched; the allowances are counted in these.
enum Per
{
    perBlock,
    perMove, // a parameter a bound controller moved, from the audio thread
    perAutomated, // a parameter change the host passed in with a block
    perSysEx, // a system-exclusive message passed in with a block
    perStateLoad, // a state loaded on the message thread between two blocks
    perProgramChange, // a program chosen on the message thread between two blocks
    perBypassChange, // the host's bypass switched on or off
    perEditorMove, // a parameter a bound controller moved while the editor is open
    numPers
};

using Tally = std::array<int, numPers>;

// A call JUCE's own code makes, named by the frame it comes from, `count` times for every
// `per`. Where several rows name one frame, the call is expected the sum of their counts.
struct Allowance
{
    const char* format; // "*": both
    Kind kind;
    const char* frame; // found in the innermost frame outside the C and C++ libraries
    Per per;
    int count;
    bool upTo; // at most `count` per `per`, where the count depends on another thread
    const char* why;
};

// clang-format off
const Allowance allowances[] = {
#if JUCE_VERSION < 0x080000
    // setUpInputChannels, inlined here, copies each input bus's channel mapping by value
    // (`const auto mapping = map[busIndex]`, juce_VST3Common.h), and the mapping holds a
    // std::vector<int>. Every input bus is copied, active or not, whatever its layout, so no
    // bus layout of ours avoids it; JUCE 8 takes the mapping by reference.
    { "VST3", Kind::allocation, "juce::JuceVST3Component::processAudio<float>", perBlock, 1, false, "the copy of the input bus's channel mapping" },
    { "VST3", Kind::release, "juce::JuceVST3Component::processAudio<float>", perBlock, 1, false, "the same copy, freed" },
#endif
    { "VST3", Kind::lock, "juce::JuceVST3Component::processAudio<float>", perBlock, 1, false, "the wrapper's callback lock around every block" },
    // The wrapper turns each SysEx event from the host into a heap-allocated MidiMessage.
    { "VST3", Kind::allocation, "juce::MidiMessage::createSysExMessage", perSysEx, 2, false, "the wrapper's copy of a SysEx event" },
    { "VST3", Kind::release, "juce::MidiMessage::createSysExMessage", perSysEx, 1, false, "the wrapper's copy of a SysEx event, freed" },
    { "VST3", Kind::release, "juce::MidiEventList::toMidiBuffer", perSysEx, 1, false, "the wrapper's copy of a SysEx event, freed" },
    // Every parameter change on the audio thread: the parameter's listener list and our
    // parameter tree's listener list run under their locks. VST3 passes the host's bypass and
    // program changes in as parameters of the wrapper's own.
    { "*", Kind::lock, "juce::AudioProcessorParameter::sendValueChangedMessageToListeners", perMove, 1, false, "the parameter's listener lock" },
    { "*", Kind::lock, "juce::AudioProcessorParameter::sendValueChangedMessageToListeners", perAutomated, 1, false, "the parameter's listener lock" },
    { "VST3", Kind::lock, "juce::AudioProcessorParameter::sendValueChangedMessageToListeners", perBypassChange, 1, false, "the wrapper's bypass parameter" },
    { "VST3", Kind::lock, "juce::AudioProcessorParameter::sendValueChangedMessageToListeners", perProgramChange, 1, false, "the wrapper's program parameter" },
    { "*", Kind::lock, "juce::AudioProcessorValueTreeState::ParameterAdapter::parameterValueChanged", perMove, 1, false, "the parameter tree's listener lock" },
    { "*", Kind::lock, "juce::AudioProcessorValueTreeState::ParameterAdapter::parameterValueChanged", perAutomated, 1, false, "the parameter tree's listener lock" },
    // JUCE guards the message thread's id with a mutex; the wrapper's controller asks it
    // for every change, and so does each attachment of an open editor.
    { "VST3", Kind::lock, "juce::MessageManager::isThisTheMessageThread", perMove, 1, false, "the wrapper's controller asks for the message thread" },
    { "VST3", Kind::lock, "juce::MessageManager::isThisTheMessageThread", perEditorMove, 1, false, "the editor's attachment asks for the message thread" },
    // The LV2 applies a control port when the host moves it, which is a parameter change on
    // the audio thread: after a state load or a program change, one for each port the host
    // set to another value (the three knobs for a program, any of the eight for a state).
    { "LV2", Kind::lock, "juce::AudioProcessorParameter::sendValueChangedMessageToListeners", perStateLoad, 8, true, "a port the loaded state moved" },
    { "LV2", Kind::lock, "juce::AudioProcessorParameter::sendValueChangedMessageToListeners", perProgramChange, 3, true, "a knob port the program moved" },
    { "LV2", Kind::lock, "juce::AudioProcessorValueTreeState::ParameterAdapter::parameterValueChanged", perStateLoad, 8, true, "a port the loaded state moved" },
    { "LV2", Kind::lock, "juce::AudioProcessorValueTreeState::ParameterAdapter::parameterValueChanged", perProgramChange, 3, true, "a knob port the program moved" },
    // An open editor's attachment posts the change to the message thread, whose queue takes
    // its lock and grows or shrinks its array. It posts again only once the previous post has
    // been delivered, and the plug-in's own message thread delivers it when it will: at most
    // once per move.
    { "VST3", Kind::lock, "juce::MessageManager::postMessageToSystemQueue", perEditorMove, 1, true, "the editor's attachment posts to the message queue" },
    { "VST3", Kind::allocation, "juce::MessageManager::postMessageToSystemQueue", perEditorMove, 1, true, "the message queue's array grows" },
    { "VST3", Kind::release, "juce::MessageManager::postMessageToSystemQueue", perEditorMove, 1, true, "the message queue's array shrinks" },
};
// clang-format on

bool sameFormat (const Allowance& allowance, const std::string& format)
{
    return std::string (allowance.format) == "*" || allowance.format == format;
}

bool matches (const Call& call, Kind kind, const std::string& frame)
{
    if (call.kind != kind)
        return false;
    return ! call.frames.empty() && call.frames.front().find (frame) != std::string::npos;
}

std::string describe (const Tally& tally)
{
    return std::to_string (tally[perBlock]) + " blocks, " + std::to_string (tally[perMove]) + " controller moves, "
           + std::to_string (tally[perAutomated]) + " automated changes, " + std::to_string (tally[perSysEx]) + " SysEx, "
           + std::to_string (tally[perStateLoad]) + " state loads, " + std::to_string (tally[perProgramChange]) + " program changes, "
           + std::to_string (tally[perBypassChange]) + " bypass changes, " + std::to_string (tally[perEditorMove]) + " moves with the editor open";
}

// Every call from the plug-in's binary is allowed, and each allowance met exactly, or it is
// reported with its frames. The host's own calls are not what ships; they are only counted.
void checkCalls (const std::vector<Call>& calls, const Tally& tally, const std::string& format)
{
    struct Site
    {
        Kind kind;
        std::string frame;
        int expected = 0, seen = 0;
        bool upTo = false;
        std::string why;
    };
    std::vector<Site> sites;
    for (const auto& allowance : allowances)
    {
        if (! sameFormat (allowance, format))
            continue;
        auto it = std::find_if (sites.begin(), sites.end(), [&] (const Site& s)
                                { return s.kind == allowance.kind && s.frame == allowance.frame; });
        if (it == sites.end())
            it = sites.insert (sites.end(), { allowance.kind, allowance.frame, 0, 0, false, {} });
        it->expected += allowance.count * tally[(size_t) allowance.per];
        it->upTo = it->upTo || allowance.upTo;
        it->why += std::string (it->why.empty() ? "" : "; ") + allowance.why;
    }

    std::map<std::string, int> unexpected;
    int hostOnly = 0;
    for (const auto& call : calls)
    {
        if (! call.fromPlugin)
        {
            ++hostOnly;
            continue;
        }
        auto site = std::find_if (sites.begin(), sites.end(), [&] (const Site& s)
                                  { return matches (call, s.kind, s.frame); });
        if (site != sites.end())
        {
            ++site->seen;
            continue;
        }
        std::string where = kindName (call.kind);
        for (size_t f = 0; f < std::min<size_t> (6, call.frames.size()); ++f)
            where += "\n      from " + call.frames[f];
        ++unexpected[where];
    }
    for (const auto& [where, count] : unexpected)
        ADD_FAILURE() << count << " unexpected " << where << "\n  over " << describe (tally);
    for (const auto& site : sites)
        if (site.upTo)
            EXPECT_LE (site.seen, site.expected) << kindName (site.kind) << " in " << site.frame << " (" << site.why << ") over " << describe (tally);
        else
            EXPECT_EQ (site.seen, site.expected) << kindName (site.kind) << " in " << site.frame << " (" << site.why
                                                 << ") over " << describe (tally);

    std::printf ("  %s over %s:", format.c_str(), describe (tally).c_str());
    for (const auto& site : sites)
        std::printf (" %d %s in %s;", site.seen, kindName (site.kind), site.frame.c_str());
    std::printf (" %d unexpected; the test host's own: %d\n", (int) unexpected.size(), hostOnly);
}

//==============================================================================
using Format = HostedFormat;
const auto& formats = hostedFormats;

// What the host does while it plays. Every case plays audio; the flags add the rest.
struct Case
{
    const char* name;
    bool automateEverything = false; // every parameter of ours changes in every block
    bool controllers = false; // a bound and an unbound controller in every block, a long SysEx every 50
    bool bypassEveryOther = false; // the host's own bypass, on and off
    bool stateLoads = false; // states loaded from the message thread while blocks run
    bool programChanges = false; // factory programs chosen from the message thread while blocks run
    bool editor = false; // the editor open while a controller moves Volume
};

const Case cases[] = {
    { "audio only" },
    { "every parameter automated", true },
    { "controllers and SysEx", false, true },
    { "host bypass every other block", false, true, true },
    { "state loads while playing", false, false, false, true },
    { "program changes while playing", false, false, false, false, true },
    { "controller with the editor open", false, true, false, false, false, true },
    { "automation, controllers and bypass at once", true, true, true },
};

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr int blocksPerCase = 2000; // 2.7 s of audio
// Played before anything is watched, with the case's own activity: what a wrapper sets up in
// its first blocks is not what it does in every block. About 85 ms of audio, with a SysEx in it.
constexpr int warmUpBlocks = 64;
constexpr int sysExEvery = 50;
constexpr int sysExBytes = 1024;
constexpr int boundController = 7, unboundController = 20, footswitchController = 64;

class RealtimeHost : public ::testing::TestWithParam<std::tuple<int, int>>
{
protected:
    const Format& format() const { return formats[std::get<0> (GetParam())]; }
    const Case& playCase() const { return cases[std::get<1> (GetParam())]; }
    bool lv2() const { return std::string (format().name) == "LV2"; }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        const auto found = findAndRegister (format(), manager);
        if (! found.has_value())
            return nullptr;
        const auto& description = *found;
        juce::String error;
        auto instance = manager.createPluginInstance (description, sampleRate, blockSize, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    static juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& plugin, const char* name)
    {
        for (auto* p : plugin.getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    static void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    juce::AudioPluginFormatManager manager;
};
} // namespace

// The counter itself: every kind of call it must see, seen exactly once on the watched thread,
// named by the function that made it, and nothing from a thread that is not watched.
TEST (AllocationCounter, SeesEachKindOfCallOnTheWatchedThreadOnly)
{
    ASSERT_TRUE (counter().present()) << "run with LD_PRELOAD naming the allocation counter library";
    static void* volatile kept = nullptr; // so that no call below can be optimised away
    static std::mutex mutex;
    const auto callEachKind = []
    {
        kept = std::malloc (48);
        std::free (kept);
        kept = new int[12];
        delete[] static_cast<int*> (kept);
        const std::lock_guard<std::mutex> lock (mutex);
    };

    counter().clear();
    std::thread unwatched (callEachKind);
    unwatched.join();
    counter().watch (1);
    callEachKind();
    counter().watch (0);

    Symbols symbols;
    const auto calls = takeCalls (symbols);
    std::map<Kind, int> seen;
    for (const auto& call : calls)
    {
        ++seen[call.kind];
        ASSERT_FALSE (call.frames.empty());
        EXPECT_NE (call.frames.front().find ("SeesEachKindOfCallOnTheWatchedThreadOnly"), std::string::npos) << call.frames.front();
    }
    EXPECT_EQ (seen[Kind::allocation], 2);
    EXPECT_EQ (seen[Kind::release], 2);
    EXPECT_EQ (seen[Kind::lock], 1);
}

TEST_P (RealtimeHost, NoAllocationOrLockOnTheAudioThreadBeyondTheWrappersOwn)
{
    ASSERT_TRUE (counter().present()) << "run with LD_PRELOAD naming the allocation counter library";
    const auto& play = playCase();
    if (play.editor && lv2())
        GTEST_SKIP() << "JUCE's LV2 host cannot open the plug-in's X11 UI in its own process (see HostTest.cpp)";

    auto plugin = load();
    ASSERT_NE (plugin, nullptr) << "the host cannot load " << format().fileOrIdentifier;
    plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);

    const char* ours[] = { "Volume", "Volume MIDI CC", "Tone", "Tone MIDI CC", "Sustain", "Sustain MIDI CC", "Pedal engaged", "Bypass MIDI CC" };
    std::vector<juce::AudioProcessorParameter*> own;
    for (const char* name : ours)
    {
        own.push_back (parameter (*plugin, name));
        ASSERT_NE (own.back(), nullptr) << name;
    }
    auto* bypass = plugin->getBypassParameter();
    if (play.bypassEveryOther && lv2())
    {
        ASSERT_NE (bypass, nullptr);
    }

    // The controllers a player would have learned: Volume on 7, the footswitch on 64.
    constexpr float bindingRange = 128.0f; // -1..127
    if (play.controllers)
    {
        parameter (*plugin, "Volume MIDI CC")->setValueNotifyingHost ((float) (boundController + 1) / bindingRange);
        parameter (*plugin, "Bypass MIDI CC")->setValueNotifyingHost ((float) (footswitchController + 1) / bindingRange);
    }
    // An LV2 host passes the port values it sets with its next block, before a program it
    // chooses replaces what it holds.
    if (lv2())
    {
        juce::AudioBuffer<float> silence (2, blockSize);
        juce::MidiBuffer none;
        silence.clear();
        plugin->processBlock (silence, none);
    }
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (play.editor)
    {
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
    }
    pump (200);

    // Two states to load in turn, made by the plug-in itself.
    juce::MemoryBlock states[2];
    plugin->setCurrentProgram (1);
    plugin->getStateInformation (states[0]);
    plugin->setCurrentProgram (2);
    plugin->getStateInformation (states[1]);
    pump (50);

    std::vector<juce::uint8> sysEx (sysExBytes, 0x11);
    sysEx.front() = 0xf0;
    sysEx.back() = 0xf7;

    // Every 100 blocks the audio thread hands over to the message thread, which loads a state
    // or chooses a program, and waits (unwatched) until it has. The processor keeps playing
    // around it; the handover only makes what the change sets off land in a known block, so
    // the counts are exact however the two threads are scheduled. The message thread does not
    // run its message loop meanwhile: what the audio thread posts to it stays queued.
    constexpr int changeEvery = 100;
    std::atomic<int> changesAsked { 0 }, changesMade { 0 };
    std::atomic<bool> playing { true };
    Tally tally {};

    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        bool wasBypassed = false;
        for (int b = 0; b < warmUpBlocks + blocksPerCase; ++b)
        {
            const bool watched = b >= warmUpBlocks;
            Tally block {};
            block[perBlock] = 1;
            if ((play.stateLoads || play.programChanges) && b % changeEvery == changeEvery / 2)
            {
                const int asked = changesAsked.fetch_add (1) + 1;
                while (changesMade.load() < asked)
                    std::this_thread::yield();
                block[perStateLoad] = play.stateLoads ? 1 : 0;
                block[perProgramChange] = play.programChanges ? 1 : 0;
            }

            midi.clear();
            if (play.controllers)
            {
                // Steps of 37 move Volume by more than its 0.01 snap every time, so every
                // message moves the knob.
                const int value = (b * 37) % 128;
                midi.addEvent (juce::MidiMessage::controllerEvent (1, boundController, value), 0);
                midi.addEvent (juce::MidiMessage::controllerEvent (1, unboundController, value), 1);
                ++block[perMove];
                if (! play.bypassEveryOther && b % 10 == 0) // the footswitch, engaged and bypassed
                {
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, footswitchController, (b / 10) % 2 == 0 ? 127 : 0), 2);
                    ++block[perMove];
                }
                if (b % sysExEvery == 0)
                {
                    midi.addEvent (sysEx.data(), (int) sysEx.size(), 3);
                    ++block[perSysEx];
                }
            }
            // Every automated parameter takes a new value in every block: the footswitch flips,
            // the others step by 0.07.
            if (play.automateEverything)
                for (size_t k = 0; k < own.size(); ++k)
                    // With controllers playing along, the bindings stay put and what the
                    // controllers drive, they alone drive.
                    if (! play.controllers || k == 2 || k == 4)
                    {
                        own[k]->setValue (k == 6 ? (float) (b % 2) : (float) ((b * 7 + (int) k * 3) % 100) / 100.0f + 0.005f);
                        ++block[perAutomated];
                    }
            const bool bypassed = play.bypassEveryOther && b % 2 == 1;
            block[perBypassChange] = bypassed != wasBypassed ? 1 : 0;
            wasBypassed = bypassed;
            if (play.editor)
                block[perEditorMove] = block[perMove];
            if (play.bypassEveryOther && lv2())
                bypass->setValue (bypassed ? 1.0f : 0.0f);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.6f * std::sin (0.02f * (float) (b * blockSize + i) + (float) c));

            if (watched)
                counter().watch (1);
            if (bypassed && ! lv2())
                plugin->processBlockBypassed (buffer, midi);
            else
                plugin->processBlock (buffer, midi);
            if (watched)
            {
                counter().watch (0);
                for (size_t k = 0; k < tally.size(); ++k)
                    tally[k] += block[k];
            }
        }
        playing.store (false); });

    for (int n = 0; playing.load();)
    {
        if (changesAsked.load() == n)
        {
            std::this_thread::yield();
            continue;
        }
        if (play.stateLoads)
            plugin->setStateInformation (states[n % 2].getData(), (int) states[n % 2].getSize());
        if (play.programChanges)
            plugin->setCurrentProgram (n % 4);
        changesMade.store (++n);
    }
    audio.join();

    Symbols symbols;
    const auto calls = takeCalls (symbols);
    checkCalls (calls, tally, format().name);

    editor.reset();
    pump (50);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (FormatsAndCases,
                          RealtimeHost,
                          ::testing::Combine (::testing::Values (0, 1), ::testing::Range (0, (int) std::size (cases))),
                          [] (const auto& test)
                          {
                              std::string name = std::string (formats[std::get<0> (test.param)].name) + "_";
                              for (const char* c = cases[std::get<1> (test.param)].name; *c != 0; ++c)
                                  name += std::isalnum ((unsigned char) *c) ? *c : '_';
                              return name;
                          });

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

// A small JACK client for tests: plays a raw stereo float32 file into two ports, records two
// other ports for as long plus a tail, and can send MIDI control changes at given frames.
//
//   ombrelo-jack-loop --play IN.raw --record OUT.raw --to PORT,PORT --from PORT,PORT
//                     [--midi-to PORT] [--cc FRAME:NUMBER:VALUE ...] [--lead FRAMES] [--tail FRAMES]
//
// Frames count from the start of playback. Recording starts with playback, so the recording
// is the response to the file, delayed by the plug-in and by the JACK graph.
//
// The take runs in JACK's freewheel mode, switched on once the ports are connected and off
// after the take: the server then waits for every client in every cycle instead of keeping
// time, so a busy machine can make the take slower but can never drop a cycle from it. An xrun
// reported during the take all the same means the recording may have a gap: the client still
// writes it but exits with status 3, and the test takes it again on a fresh instance unless
// the recording matches exactly all the same.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct ControlChange
{
    long frame;
    unsigned char number, value;
};

struct Loop
{
    jack_client_t* client = nullptr;
    jack_port_t* outputs[2] {};
    jack_port_t* inputs[2] {};
    jack_port_t* midiOutput = nullptr;

    std::vector<float> playback, recording; // interleaved stereo
    std::vector<ControlChange> controlChanges;
    long leadFrames = 24000, playFrames = 0, totalFrames = 0;
    long position = 0; // frames since the take began, the lead-in included
    bool taking = false; // audio thread only

    std::atomic<bool> freewheeling { false }, finished { false }, interrupted { false };
    std::atomic<int> xruns { 0 }; // reported while freewheeling
};

// JACK calls these two from its notification thread, in the order the server sent them, so an
// xrun of the take always arrives before the end of freewheel.
void freewheelChanged (int starting, void* arg)
{
    auto& loop = *static_cast<Loop*> (arg);
    if (starting == 0 && loop.freewheeling && ! loop.finished)
        loop.interrupted = true;
    loop.freewheeling = starting != 0;
}

int xrun (void* arg)
{
    auto& loop = *static_cast<Loop*> (arg);
    if (loop.freewheeling)
        ++loop.xruns;
    return 0;
}

int process (jack_nframes_t numFrames, void* arg)
{
    auto& loop = *static_cast<Loop*> (arg);
    float* out[2];
    const float* in[2];
    for (int c = 0; c < 2; ++c)
    {
        out[c] = static_cast<float*> (jack_port_get_buffer (loop.outputs[c], numFrames));
        in[c] = static_cast<const float*> (jack_port_get_buffer (loop.inputs[c], numFrames));
    }

    void* midi = loop.midiOutput != nullptr ? jack_port_get_buffer (loop.midiOutput, numFrames) : nullptr;
    if (midi != nullptr)
        jack_midi_clear_buffer (midi);

    // Only cycles that begin in freewheel belong to the take; until then the ports stay silent.
    if (! loop.taking)
        loop.taking = loop.freewheeling && ! loop.finished;
    if (! loop.taking || loop.finished)
    {
        for (auto* channel : out)
            std::fill (channel, channel + numFrames, 0.0f);
        return 0;
    }

    const long start = loop.position - loop.leadFrames;
    for (jack_nframes_t i = 0; i < numFrames; ++i)
    {
        const long frame = start + (long) i;
        for (int c = 0; c < 2; ++c)
        {
            out[c][i] = frame >= 0 && frame < loop.playFrames ? loop.playback[(size_t) (frame * 2 + c)] : 0.0f;
            if (frame >= 0 && frame < loop.totalFrames)
                loop.recording[(size_t) (frame * 2 + c)] = in[c][i];
        }
    }

    if (midi != nullptr)
        for (const auto& cc : loop.controlChanges)
            if (cc.frame >= start && cc.frame < start + (long) numFrames)
            {
                const unsigned char message[] = { 0xb0, cc.number, cc.value };
                jack_midi_event_write (midi, (jack_nframes_t) (cc.frame - start), message, sizeof (message));
            }

    loop.position += numFrames;
    if (start + (long) numFrames >= loop.totalFrames)
        loop.finished = true;
    return 0;
}

std::vector<std::string> splitCommas (const std::string& text)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= text.size())
    {
        const auto end = text.find (',', begin);
        parts.push_back (text.substr (begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return parts;
}

int fail (const std::string& message)
{
    std::cerr << "ombrelo-jack-loop: " << message << "\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    Loop loop;
    std::string playPath, recordPath, midiTo;
    std::vector<std::string> to, from;
    long tailFrames = 48000;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--play")
            playPath = value;
        else if (option == "--record")
            recordPath = value;
        else if (option == "--to")
            to = splitCommas (value);
        else if (option == "--from")
            from = splitCommas (value);
        else if (option == "--midi-to")
            midiTo = value;
        else if (option == "--lead")
            loop.leadFrames = std::stol (value);
        else if (option == "--tail")
            tailFrames = std::stol (value);
        else if (option == "--cc")
        {
            long frame = 0;
            int number = 0, controllerValue = 0;
            if (std::sscanf (value.c_str(), "%ld:%d:%d", &frame, &number, &controllerValue) != 3)
                return fail ("bad --cc " + value);
            loop.controlChanges.push_back ({ frame, (unsigned char) number, (unsigned char) controllerValue });
        }
        else
            return fail ("unknown option " + option);
    }
    if (playPath.empty() || recordPath.empty() || to.size() != 2 || from.size() != 2)
        return fail ("needs --play, --record, --to A,B and --from A,B");

    std::ifstream playFile (playPath, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (playFile)), std::istreambuf_iterator<char>());
    loop.playback.resize (bytes.size() / sizeof (float));
    std::memcpy (loop.playback.data(), bytes.data(), loop.playback.size() * sizeof (float));
    loop.playFrames = (long) loop.playback.size() / 2;
    loop.totalFrames = loop.playFrames + tailFrames;
    loop.recording.assign ((size_t) loop.totalFrames * 2, 0.0f);

    jack_status_t status {};
    loop.client = jack_client_open ("ombrelo-test-loop", JackNoStartServer, &status);
    if (loop.client == nullptr)
        return fail ("cannot reach the JACK server");

    const char* names[] = { "out_1", "out_2", "in_1", "in_2" };
    for (int c = 0; c < 2; ++c)
    {
        loop.outputs[c] = jack_port_register (loop.client, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        loop.inputs[c] = jack_port_register (loop.client, names[2 + c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    if (! midiTo.empty())
        loop.midiOutput = jack_port_register (loop.client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);

    jack_set_process_callback (loop.client, process, &loop);
    jack_set_freewheel_callback (loop.client, freewheelChanged, &loop);
    jack_set_xrun_callback (loop.client, xrun, &loop);
    if (jack_activate (loop.client) != 0)
        return fail ("cannot activate");

    const auto closeClient = [&loop] (int status)
    {
        jack_deactivate (loop.client);
        jack_client_close (loop.client);
        return status;
    };

    for (int c = 0; c < 2; ++c)
    {
        if (jack_connect (loop.client, jack_port_name (loop.outputs[c]), to[(size_t) c].c_str()) != 0)
            return closeClient (fail ("cannot connect to " + to[(size_t) c]));
        if (jack_connect (loop.client, from[(size_t) c].c_str(), jack_port_name (loop.inputs[c])) != 0)
            return closeClient (fail ("cannot connect from " + from[(size_t) c]));
    }
    if (loop.midiOutput != nullptr && jack_connect (loop.client, jack_port_name (loop.midiOutput), midiTo.c_str()) != 0)
        return closeClient (fail ("cannot connect MIDI to " + midiTo));

    if (jack_set_freewheel (loop.client, 1) != 0)
        return closeClient (fail ("cannot switch freewheel on (is another take running on this server?)"));

    // Generous: a take lasts a few seconds even on a loaded machine, and only a fault gets near this.
    const auto waitFor = [] (const std::atomic<bool>& flag, bool wanted, std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (flag != wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return flag == wanted;
    };
    const bool started = waitFor (loop.freewheeling, true, std::chrono::seconds (30));
    const bool finished = started && waitFor (loop.finished, true, std::chrono::seconds (90));
    jack_set_freewheel (loop.client, 0);
    const bool stopped = waitFor (loop.freewheeling, false, std::chrono::seconds (30));
    closeClient (0);

    if (! started)
        return fail ("the server did not enter freewheel within 30 s");
    if (! stopped)
        return fail ("the server did not leave freewheel within 30 s");

    // A client that stops answering makes the server give up on it after 10 s per cycle and
    // report an xrun. So can a cycle cut short as freewheel begins, which harms nothing, and
    // JACK delivers that report whenever it likes. So a take with xruns is written all the
    // same and reported with status 3: if it still matches exactly it is good, and if not the
    // test takes it again.
    const bool disturbed = loop.interrupted || loop.xruns > 0;
    if (! finished && ! disturbed)
        return fail ("the take did not finish within 90 s of freewheel");

    std::ofstream recordFile (recordPath, std::ios::binary);
    recordFile.write (reinterpret_cast<const char*> (loop.recording.data()), (std::streamsize) (loop.recording.size() * sizeof (float)));
    if (! recordFile.good())
        return fail ("cannot write " + recordPath);
    if (disturbed)
    {
        std::cerr << "ombrelo-jack-loop: xruns reported during the take (" << loop.xruns << " xruns"
                  << (loop.interrupted ? ", freewheel switched off by another client" : "")
                  << (finished ? "" : ", the take did not finish") << ")\n";
        return 3;
    }
    std::cout << "take of " << loop.totalFrames << " frames in freewheel, no xruns\n";
    return 0;
}

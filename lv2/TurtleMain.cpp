// Writes the LV2 bundle's description: the manifest, the two plug-ins' ports and the factory
// presets, all read from the pedal's parameter table and its factory programs, so the bundle
// always describes the code it ships with.
//
//     ombrelo-lv2-turtle <bundle folder> <binary file name>

#include "Lv2Ports.h"
#include "dsp/PedalVoice.h"
#include "plugin/PluginProcessor.h"

#include <cstdio>
#include <iostream>

namespace
{
// write() puts this block at the head of both Turtle files. Whatever prefix a generated statement
// uses must be declared here, because a Turtle parser rejects a name with an undeclared prefix and
// the statements after it are lost with it.
const char* const prefixes = "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                             "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
                             "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
                             "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                             "@prefix owl:   <http://www.w3.org/2002/07/owl#> .\n"
                             "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
                             "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                             "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                             "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                             "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                             "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
                             "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n";

// One plug-in of the bundle. The channel count sets how many audio ports it gets in each direction
// and goes into the names of its port groups; the parameter, MIDI and latency ports are described
// alike for both.
struct Variant
{
    const char* uri;
    const char* name;
    int channels;
};

// manifest() and main() walk this table, so a new row reaches both files by itself. presets()
// doesn't: its lv2:appliesTo line names the two addresses directly and has to be extended by hand.
const Variant variants[] = {
    { lv2_ports::stereoUri, "Ombrelo", 2 },
    { lv2_ports::monoUri, "Ombrelo Mono", 1 },
};

// A number as Turtle reads it back exactly: always with a decimal point, so it is a decimal.
juce::String number (double value)
{
    // Scientific notation stays off because Turtle reads a number with an exponent as a double,
    // not a decimal. A value of 0.5 comes out as 0.500000.
    auto text = juce::String (value, 6, false);
    if (! text.containsChar ('.'))
        text << ".0";
    return text;
}

// Backslashes are doubled before quotes are escaped; the other way round, the backslash put before
// a quote would itself be doubled and the string would end early. Line breaks are not escaped, and
// a string in single double-quotes can't hold one, so the text must be one line.
juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// A parameter's port, as its row in the table describes it. The name of a binding's lowest
// value ("Off") is the one the processor shows hosts.
juce::String parameterPort (const pedal_parameters::Parameter& description, const juce::RangedAudioParameter& parameter, uint32_t index)
{
    using pedal_parameters::Kind;
    const auto& range = description.range;

    juce::String port;
    port << "\t[\n"
         << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
         << "\t\tlv2:index " << (int) index << " ;\n"
         << "\t\tlv2:symbol " << quoted (description.id) << " ;\n"
         << "\t\tlv2:name " << quoted (description.name) << " ;\n"
         << "\t\tlv2:default " << number (description.defaultValue) << " ;\n"
         << "\t\tlv2:minimum " << number (range.minimum) << " ;\n"
         << "\t\tlv2:maximum " << number (range.maximum) << " ;\n";
    if (description.kind == Kind::footswitch)
        port << "\t\tlv2:portProperty lv2:toggled ;\n";
    if (description.kind == Kind::binding)
    {
        port << "\t\tlv2:portProperty lv2:integer ;\n";
        // The lowest value of a binding has a name of its own ("Off"), which hosts show.
        const auto lowest = parameter.getText (0.0f, 100);
        // getText takes a normalised value, so the 0.0f above is the bottom of the range whatever
        // its real minimum. With a minimum of 0, the text "Off" gives a scale point labelled "Off"
        // at 0, while the text "0" would add nothing to the number and is left out.
        if (lowest != juce::String ((int) range.minimum))
            port << "\t\tlv2:scalePoint [ rdfs:label " << quoted (lowest) << " ; rdf:value " << number (range.minimum) << " ] ;\n";
    }
    // No separator follows the bracket: pluginDescription() joins the ports with commas and ends
    // the list with a full stop.
    port << "\t]";
    return port;
}

// For the second input of the stereo plug-in this gives the symbol audio_in_2, the group
// <#input_2> and the side pg:right; the mono input gets audio_in_1, <#input_1> and pg:center. The
// group is spelled from the direction plus "put_", and must match the groups pluginDescription()
// defines.
juce::String audioPort (bool input, int channel, int numChannels)
{
    const auto index = input ? lv2_ports::audioInputPort (channel) : lv2_ports::audioOutputPort (channel, numChannels);
    const char* direction = input ? "in" : "out";
    const char* side = numChannels == 1 ? "center" : (channel == 0 ? "left" : "right");

    juce::String port;
    port << "\t[\n"
         << "\t\ta lv2:" << (input ? "InputPort" : "OutputPort") << " , lv2:AudioPort ;\n"
         << "\t\tlv2:index " << (int) index << " ;\n"
         << "\t\tlv2:symbol \"audio_" << direction << "_" << (channel + 1) << "\" ;\n"
         << "\t\tlv2:name \"Audio " << (input ? "In " : "Out ") << (channel + 1) << "\" ;\n"
         << "\t\tpg:group <#" << direction << "put_" << numChannels << "> ;\n"
         << "\t\tlv2:designation pg:" << side << " ;\n"
         << "\t]";
    return port;
}

juce::String pluginDescription (const Variant& variant, ClassicProcessor& processor)
{
    juce::StringArray ports;
    const auto& parameters = processor.pedalParameters().inOrder;
    // One number serves as the row in the table, the place in the processor's list and the port's
    // index. Both lists must keep the same order, or a port would take its lowest value's name
    // from another parameter. Moving a row in the table renumbers the ports.
    for (uint32_t port = 0; port < lv2_ports::numParameterPorts; ++port)
        ports.add (parameterPort (pedal_parameters::table[port], *parameters[port].parameter, port));

    // connectionOptional allows a host to connect a null pointer here, and likewise to the latency
    // and MIDI ports below, so the code that runs the plug-in has to expect one. The default of
    // 1.0 means enabled.
    ports.add (juce::String ("\t[\n"
                             "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
                             "\t\tlv2:index ")
               + juce::String ((int) lv2_ports::hostEnabledPort)
               + " ;\n"
                 "\t\tlv2:symbol \"lv2_enabled\" ;\n"
                 "\t\tlv2:name \"Plug-in enabled\" ;\n"
                 "\t\tlv2:designation lv2:enabled ;\n"
                 "\t\tlv2:default 1.0 ;\n"
                 "\t\tlv2:minimum 0.0 ;\n"
                 "\t\tlv2:maximum 1.0 ;\n"
                 "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
                 "\t]");
    // The plug-in writes this port and the host reads it, in frames. The maximum is a promise to
    // hosts: a longer latency needs a higher figure here.
    ports.add (juce::String ("\t[\n"
                             "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
                             "\t\tlv2:index ")
               + juce::String ((int) lv2_ports::latencyPort)
               + " ;\n"
                 "\t\tlv2:symbol \"latency\" ;\n"
                 "\t\tlv2:name \"Latency\" ;\n"
                 "\t\tlv2:designation lv2:latency ;\n"
                 "\t\tlv2:minimum 0.0 ;\n"
                 "\t\tlv2:maximum 4096.0 ;\n"
                 "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , lv2:connectionOptional , pprop:notOnGUI ;\n"
                 "\t\tunits:unit units:frame ;\n"
                 "\t]");
    // Carries a sequence of time-stamped events instead of a single value. The lv2:control
    // designation marks it as the port to which a host sends its events by preference.
    ports.add (juce::String ("\t[\n"
                             "\t\ta lv2:InputPort , atom:AtomPort ;\n"
                             "\t\tlv2:index ")
               + juce::String ((int) lv2_ports::midiInPort)
               + " ;\n"
                 "\t\tlv2:symbol \"in\" ;\n"
                 "\t\tlv2:name \"MIDI In\" ;\n"
                 "\t\tatom:bufferType atom:Sequence ;\n"
                 "\t\tatom:supports midi:MidiEvent ;\n"
                 "\t\tlv2:portProperty lv2:connectionOptional ;\n"
                 "\t\tlv2:designation lv2:control ;\n"
                 "\t]");
    // The order of ports in the text has no meaning in Turtle; hosts go by lv2:index, which
    // audioPort() works out.
    for (int c = 0; c < variant.channels; ++c)
        ports.add (audioPort (true, c, variant.channels));
    for (int c = 0; c < variant.channels; ++c)
        ports.add (audioPort (false, c, variant.channels));

    const char* groupType = variant.channels == 1 ? "pg:MonoGroup" : "pg:StereoGroup";
    // Both plug-ins are described in the same file, so their group names would clash without the
    // channel count: <#input_1> belongs to mono, <#input_2> to stereo.
    const auto channels = juce::String (variant.channels);

    // The version code holds one byte per part. For 0x10203, dividing by 0x100 gives 0x102, whose
    // remainder is minor version 2; the remainder of the whole code is micro version 3. Hosts
    // compare these two to pick the newer of two installed copies.
    juce::String text;
    text << "<#input_" << channels << ">\n\ta " << groupType << " , pg:InputGroup ;\n"
         << "\tlv2:symbol \"input\" ;\n\tlv2:name \"Input\" .\n\n"
         << "<#output_" << channels << ">\n\ta " << groupType << " , pg:OutputGroup ;\n"
         << "\tlv2:symbol \"output\" ;\n\tlv2:name \"Output\" ;\n\tpg:source <#input_" << channels << "> .\n\n"
         << "<" << variant.uri << ">\n"
         // A project in DOAP's terms too, which its maker and release belong to.
         << "\ta lv2:Plugin , lv2:DistortionPlugin , doap:Project ;\n"
         << "\tdoap:name " << quoted (variant.name) << " ;\n"
         << "\tdoap:description " << quoted (JucePlugin_Desc) << " ;\n"
         << "\tdoap:maintainer [\n"
         << "\t\tfoaf:name " << quoted (JucePlugin_Manufacturer) << " ;\n"
         << "\t\tfoaf:mbox <" << JucePlugin_ManufacturerEmail << "> ;\n"
         << "\t\tfoaf:homepage <" << JucePlugin_ManufacturerWebsite << "> ;\n"
         << "\t] ;\n"
         << "\tdoap:release [ doap:revision " << quoted (JucePlugin_VersionString) << " ] ;\n"
         << "\tlv2:minorVersion " << JucePlugin_VersionCode / 0x100 % 0x100 << " ;\n"
         << "\tlv2:microVersion " << JucePlugin_VersionCode % 0x100 << " ;\n"
         << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufsz:boundedBlockLength ;\n"
         << "\topts:supportedOption bufsz:maxBlockLength ;\n"
         << "\tlv2:extensionData state:interface ;\n"
         << "\tpg:mainInput <#input_" << channels << "> ;\n"
         << "\tpg:mainOutput <#output_" << channels << "> ;\n"
         << "\tlv2:port\n"
         << ports.joinIntoString (" ,\n") << " .\n\n";
    return text;
}

// JUCE's LV2 wrapper named the factory presets so; sessions that remember one find it again.
juce::String presetUri (int index) { return juce::String (OMBRELO_LV2_URI) + ":preset" + juce::String (index + 1); }

// A factory program sets the three knobs and nothing else: the footswitch and the bindings
// stay where they are. Its number goes along, so the pedal shows which one is chosen.
juce::String presets()
{
    juce::String text;
    text << "<" << lv2_ports::programKey << ">\n"
         << "\ta rdf:Property , owl:DatatypeProperty ;\n"
         << "\trdfs:label \"program\" ;\n"
         << "\trdfs:comment \"The factory program a preset chooses, by its number from 0.\" ;\n"
         << "\trdfs:range xsd:int .\n\n";
    for (int p = 0; p < voice::numFactoryPrograms; ++p)
    {
        const auto& program = voice::factoryPrograms[p];
        text << "<" << presetUri (p) << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" << lv2_ports::stereoUri << "> , <" << lv2_ports::monoUri << "> ;\n"
             << "\trdfs:label " << quoted (program.name) << " ;\n"
             << "\tlv2:port\n";
        juce::StringArray values;
        // Hosts match these values to ports by symbol, so the id here must be the one
        // parameterPort() writes as lv2:symbol.
        for (int k = 0; k < voice::numKnobs; ++k)
            values.add (juce::String ("\t\t[ lv2:symbol ") + quoted (pedal_parameters::knob (k).id) + " ; pset:value "
                        + number (program.knobs[k]) + " ]");
        // Addresses count from 1 and the stored number from 0: the first program is ":preset1"
        // with the state "0". The type is spelled out because a bare number would be an
        // xsd:integer, not the xsd:int declared above.
        text << values.joinIntoString (" ,\n") << " ;\n"
             << "\tstate:state [ <" << lv2_ports::programKey << "> \"" << p << "\"^^xsd:int ] .\n\n";
    }
    return text;
}

// Hosts read the manifest first and follow rdfs:seeAlso for the rest, so the name ombrelo.ttl must
// stay the one main() writes. The binary's name goes between angle brackets unescaped and must be
// valid as a relative address, without spaces.
juce::String manifest (const juce::String& binary)
{
    juce::String text;
    for (const auto& variant : variants)
        text << "<" << variant.uri << ">\n"
             << "\ta lv2:Plugin ;\n"
             << "\tlv2:binary <" << binary << "> ;\n"
             << "\tui:ui <" << lv2_ports::uiUri << "> ;\n"
             << "\trdfs:seeAlso <ombrelo.ttl> .\n\n";

    // The editor: embedded in the host's window, driven by its idle calls, resizable both ways.
    text << "<" << lv2_ports::uiUri << ">\n"
         << "\ta ui:X11UI ;\n"
         << "\tlv2:binary <" << binary << "> ;\n"
         << "\tlv2:requiredFeature ui:parent , ui:idleInterface , <http://lv2plug.in/ns/ext/instance-access> ;\n"
         << "\tlv2:optionalFeature ui:resize ;\n"
         << "\tlv2:extensionData ui:idleInterface , ui:resize .\n\n";
    // The presets in full: a host that applies one by its address alone (jalv's console) reads
    // only what the manifest says about it.
    return text + presets();
}

bool write (const juce::File& file, const juce::String& body)
{
    // The two flags choose UTF-8 over UTF-16 and leave out the byte order mark; the last argument
    // keeps line ends the same on every platform.
    if (file.replaceWithText (prefixes + body, false, false, "\n"))
        return true;
    std::cerr << "ombrelo-lv2-turtle: cannot write " << file.getFullPathName() << "\n";
    return false;
}
} // namespace

// Exits with 0 when both files are written, 1 when the folder or a file can't be, and 2 for a
// wrong number of arguments, so a build step can stop on failure.
int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: ombrelo-lv2-turtle <bundle folder> <binary file name>\n";
        return 2;
    }
    // Declared before the processor, so that JUCE is up before it is built and shuts down after it
    // is destroyed.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative folder is taken from the working directory; getChildFile returns an absolute path
    // as it is.
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! bundle.createDirectory())
    {
        std::cerr << "ombrelo-lv2-turtle: cannot make " << bundle.getFullPathName() << "\n";
        return 1;
    }

    // One processor serves both descriptions, which read its parameters and leave their values
    // alone.
    ClassicProcessor processor;
    juce::String description;
    for (const auto& variant : variants)
        description << pluginDescription (variant, processor);

    // If the manifest fails, the second file isn't tried. If the second fails, the new manifest is
    // already in place, so the bundle is complete only on exit status 0.
    const bool written = write (bundle.getChildFile ("manifest.ttl"), manifest (argv[2]))
                         && write (bundle.getChildFile ("ombrelo.ttl"), description);
    return written ? 0 : 1;
}

// Renders the pedal's editor off-screen into a PNG, for the README and for looking at the
// face without starting the application: ombrelo-snapshot OUTPUT.png [--bypassed]

#include "PluginEditor.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: ombrelo-snapshot OUTPUT.png [--bypassed]\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ClassicProcessor processor;
    if (argc > 2 && juce::String (argv[2]) == "--bypassed")
        processor.apvts.getParameter ("enabled")->setValueNotifyingHost (0.0f);

    juce::Image image;
    {
        ClassicEditor editor (processor);
        image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    }

    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "ombrelo-snapshot: cannot write " << output.getFullPathName() << "\n";
        return 2;
    }
    return 0;
}

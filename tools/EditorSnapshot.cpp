// Renders the pedal's editor off-screen into a PNG, for the README and for looking at the
// face without starting the application:
//   ombrelo-snapshot OUTPUT.png [--bypassed] [--scale S]
// --scale draws the editor at S times its designed 640 x 800 (0.5 to 2), as a resize would.

#include "editor/PluginEditor.h"

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: ombrelo-snapshot OUTPUT.png [--bypassed] [--scale 0.5..2]\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();

    bool bypassed = false;
    double scale = 1.0;
    for (int i = 2; i < argc; ++i)
    {
        const juce::String option (argv[i]);
        if (option == "--bypassed")
            bypassed = true;
        else if (option == "--scale" && i + 1 < argc)
        {
            const juce::String text (argv[++i]);
            scale = text.getDoubleValue();
            if (! text.containsOnly ("0123456789.") || ! ClassicProcessor::isEditorScale (scale))
            {
                std::cerr << "ombrelo-snapshot: the scale must be a number from 0.5 to 2, not " << text << "\n";
                return 2;
            }
        }
        else
            return usage();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ClassicProcessor processor;
    if (bypassed)
        processor.apvts.getParameter (parameter_ids::engaged)->setValueNotifyingHost (0.0f);

    juce::Image image;
    {
        ClassicEditor editor (processor);
        editor.setScale (scale);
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

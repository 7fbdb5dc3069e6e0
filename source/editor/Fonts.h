#pragma once

#include <juce_graphics/juce_graphics.h>

namespace fonts
{
// The default sans-serif face at `height` pixels. JUCE 8 builds fonts from FontOptions (its
// height-and-style constructor is deprecated); JUCE 7 has only that constructor.
inline juce::Font font (float height, int style = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style));
#else
    return juce::Font (height, style);
#endif
}
} // namespace fonts

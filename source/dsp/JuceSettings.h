#pragma once

// Settings for JUCE's modules, read before any of their own (JUCE_APP_CONFIG_HEADER): every
// module, and every file of ours that includes one, compiles with them.

// One sound on every processor. JUCE's filters snap their near-zero memories to zero on Intel
// processors only, so elsewhere a note's tail would part from a desktop's: far below hearing,
// but in the bits, and a board would not play a preset as the desktop does. Here they snap on
// every processor, with JUCE's own Intel form, so Intel builds are the same code as before.
#define JUCE_SNAP_TO_ZERO(n)             \
    if (! (n < -1.0e-8f || n > 1.0e-8f)) \
    n = 0

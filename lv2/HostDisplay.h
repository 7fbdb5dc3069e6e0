#pragma once

#include <cstdint>

// What the editor needs of the X display before it opens there. An X error in a plug-in goes
// to the host's error handler, and Xlib's default one ends the host: where the editor can see
// the error coming it refuses to open instead.
namespace lv2_host_display
{
// Whether the editor can open in the host's window `parentWindow` (0: a window of its own):
// the display answers and holds that window. Makes the window manager's names JUCE uses where
// the display has none yet (no window manager, no toolkit has run), so JUCE names properties
// with them. Call on the thread that is JUCE's message thread while the editor is open.
bool readyForEditor (uintptr_t parentWindow);
} // namespace lv2_host_display

#pragma once

#include <memory>

// While a host holds the plug-in, JUCE's timers and asynchronous messages need a message
// loop of their own. Every instance keeps one of these; the thread runs while any is held.
namespace lv2_message_thread
{
std::shared_ptr<void> share();
} // namespace lv2_message_thread

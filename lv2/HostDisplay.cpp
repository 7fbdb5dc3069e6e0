// JUCE's window system is reached through the X11 declarations, which come only with the X
// headers: they stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "HostDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace lv2_host_display
{
namespace
{
    // The names JUCE's window system takes only where they exist. Without them it would set and
    // read window properties named by no atom, an X error.
    constexpr std::array<const char*, 9> windowManagerNames { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" };

    // XCB hands a request's error back to the caller with the answer, where Xlib would give it
    // to the process's one error handler, the host's. Loaded while it is used, as JUCE loads
    // Xlib, so the plug-in links no X library.
    class Xcb
    {
    public:
        Xcb() : library (dlopen ("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL))
        {
            if (library == nullptr)
                return;
            load (connect, "xcb_connect");
            load (connectionHasError, "xcb_connection_has_error");
            load (disconnect, "xcb_disconnect");
            load (getWindowAttributes, "xcb_get_window_attributes");
            load (getWindowAttributesReply, "xcb_get_window_attributes_reply");
            load (internAtom, "xcb_intern_atom");
            load (internAtomReply, "xcb_intern_atom_reply");
        }

        ~Xcb()
        {
            if (library != nullptr)
                dlclose (library);
        }

        bool isLoaded() const
        {
            return connect != nullptr && connectionHasError != nullptr && disconnect != nullptr && getWindowAttributes != nullptr
                   && getWindowAttributesReply != nullptr && internAtom != nullptr && internAtomReply != nullptr;
        }

        decltype (&xcb_connect) connect = nullptr;
        decltype (&xcb_connection_has_error) connectionHasError = nullptr;
        decltype (&xcb_disconnect) disconnect = nullptr;
        decltype (&xcb_get_window_attributes) getWindowAttributes = nullptr;
        decltype (&xcb_get_window_attributes_reply) getWindowAttributesReply = nullptr;
        decltype (&xcb_intern_atom) internAtom = nullptr;
        decltype (&xcb_intern_atom_reply) internAtomReply = nullptr;

    private:
        template <typename Function>
        void load (Function& function, const char* name)
        {
            function = reinterpret_cast<Function> (dlsym (library, name));
        }

        void* library;

        JUCE_DECLARE_NON_COPYABLE (Xcb)
    };

    // Through a connection of our own to the display, closed at once: the host's connection and
    // its error handling are left alone.
    bool checkAndMakeNames (const char* displayName, uint32_t parentWindow)
    {
        const Xcb xcb;
        if (! xcb.isLoaded())
            return false;
        auto* connection = xcb.connect (displayName, nullptr);
        bool ready = xcb.connectionHasError (connection) == 0;

        if (ready && parentWindow != 0)
        {
            xcb_generic_error_t* error = nullptr;
            auto* attributes = xcb.getWindowAttributesReply (connection, xcb.getWindowAttributes (connection, parentWindow), &error);
            ready = attributes != nullptr && error == nullptr;
            std::free (attributes);
            std::free (error);
        }

        if (ready)
        {
            // Every request before the first answer: one round trip.
            std::array<xcb_intern_atom_cookie_t, windowManagerNames.size()> cookies {};
            for (size_t i = 0; i < windowManagerNames.size(); ++i)
                cookies[i] = xcb.internAtom (connection, 0, (uint16_t) std::strlen (windowManagerNames[i]), windowManagerNames[i]);
            for (const auto& cookie : cookies)
            {
                xcb_generic_error_t* error = nullptr;
                auto* reply = xcb.internAtomReply (connection, cookie, &error);
                ready = ready && reply != nullptr && error == nullptr && reply->atom != XCB_ATOM_NONE;
                std::free (reply);
                std::free (error);
            }
        }

        xcb.disconnect (connection);
        return ready;
    }

    bool hasEveryName (const juce::XWindowSystemUtilities::Atoms& atoms)
    {
        using Protocols = juce::XWindowSystemUtilities::Atoms;
        for (const auto atom : { atoms.protocols,
                                 atoms.protocolList[Protocols::TAKE_FOCUS],
                                 atoms.protocolList[Protocols::DELETE_WINDOW],
                                 atoms.protocolList[Protocols::PING],
                                 atoms.changeState,
                                 atoms.state,
                                 atoms.windowType,
                                 atoms.windowState,
                                 atoms.windowStateHidden })
            if (atom == None)
                return false;
        return true;
    }
} // namespace

bool readyForEditor (uintptr_t parentWindow)
{
    // The display JUCE has open, or the one it would open (its own choice where DISPLAY is
    // not set).
    juce::String displayName;
    if (auto* open = juce::XWindowSystem::getInstanceWithoutCreating(); open != nullptr && open->getDisplay() != nullptr)
        displayName = DisplayString (open->getDisplay());
    else if (const char* variable = std::getenv ("DISPLAY"))
        displayName = variable;
    if (displayName.isEmpty())
        displayName = ":0.0";

    // On the wire a window is 32 bits, as Xlib sends it.
    if (! checkAndMakeNames (displayName.toRawUTF8(), (uint32_t) parentWindow))
        return false;

    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem->getDisplay();
    if (display == nullptr)
        return false;

    // JUCE reads the names once, when it opens the display, and nothing of ours opens it before
    // the first editor, whose names were just made. Should it hold none all the same (something
    // else of the process opened it first), the editor is refused rather than let it use none.
    const auto& atoms = windowSystem->getAtoms();
    return hasEveryName (atoms);
}
} // namespace lv2_host_display

// Gives a bare virtual display what a desktop's has, for bench/editor_at_rest.sh: a screen mode
// with a refresh rate, and the work area a window manager announces. JUCE reads the display's
// rate only where both are there, and paces its windows by it (100 Hz where it finds none).
//   desktop_display WIDTH HEIGHT HZ
// Prints "ready" once the display has them, then stays connected until it is stopped: Xvfb
// starts afresh when its last client leaves, and would forget both.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        fprintf (stderr, "usage: %s WIDTH HEIGHT HZ\n", argv[0]);
        return 2;
    }
    const unsigned width = (unsigned) atoi (argv[1]), height = (unsigned) atoi (argv[2]);
    const double hz = atof (argv[3]);

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "desktop_display: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow (display);
    XRRScreenResources* screen = XRRGetScreenResources (display, root);
    if (screen == NULL || screen->noutput < 1)
    {
        fprintf (stderr, "desktop_display: the display has no output to set\n");
        return 1;
    }

    // Blanking as a monitor's timings have it; only the ratio of the pixel clock to the totals
    // matters here.
    char name[] = "desktop";
    XRRModeInfo mode;
    memset (&mode, 0, sizeof mode);
    mode.width = width;
    mode.height = height;
    mode.hTotal = width + width / 4;
    mode.vTotal = height + height / 25;
    mode.dotClock = (unsigned long) (hz * mode.hTotal * mode.vTotal + 0.5);
    mode.name = name;
    mode.nameLength = (unsigned) strlen (name);
    const RRMode modeId = XRRCreateMode (display, root, &mode);
    RROutput output = screen->outputs[0];
    XRRAddOutputMode (display, output, modeId);

    XRROutputInfo* outputInfo = XRRGetOutputInfo (display, screen, output);
    XRRCrtcInfo* crtc = XRRGetCrtcInfo (display, screen, outputInfo->crtc);
    if (XRRSetCrtcConfig (display, screen, outputInfo->crtc, CurrentTime, crtc->x, crtc->y, modeId, crtc->rotation, &output, 1) != RRSetConfigSuccess)
    {
        fprintf (stderr, "desktop_display: the display refused the mode\n");
        return 1;
    }

    const long workArea[4] = { 0, 0, (long) width, (long) height };
    XChangeProperty (display, root, XInternAtom (display, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace, (const unsigned char*) workArea, 4);
    XSync (display, False);

    XRRFreeCrtcInfo (crtc);
    XRRFreeOutputInfo (outputInfo);
    XRRFreeScreenResources (screen);

    printf ("ready\n");
    fflush (stdout);
    for (;;)
        pause();
}

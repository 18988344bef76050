/*
 * Asks a window to close itself by sending it a WM_DELETE_WINDOW client message over a short-lived
 * X connection.
 */
#include "xclose.h"

// Xlib apart from everything Qt: its macros clash with Qt's names.
#include <X11/Xlib.h>

bool requestWindowClose(const char *display, unsigned long window)
{
    Display *d = XOpenDisplay(display);
    if (!d)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // An empty event mask delivers the event to the client that created the window.
    const Status sent = XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    // True means only that the event was encoded for sending, not that the window closed.
    return sent != 0;
}

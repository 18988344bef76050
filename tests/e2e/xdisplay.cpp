/*
 * Drives one Xlib connection: open() makes it and the hidden window that stands for this side as
 * selection owner, and later calls work on that state. Windows are found by walking the tree down
 * from the root and matching a process id. requestClose() and ping() send a client protocol
 * messages; ping() then waits for the echo, which relies on the event mask open() selects on the
 * root window. roundTrip() checks the connection on behalf of ping(), which uses it unchecked.
 */
#include "xdisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <cstring>

namespace {

// Windows come and go while they are looked at: a request about one that is
// gone fails, and Xlib's default handler would end the test.
int ignoreErrors(Display *, XErrorEvent *)
{
    // Xlib ignores this value; callers learn of a failure from what the failed request itself
    // returns.
    return 0;
}

// Sets *value only when it returns true.
bool cardinalProperty(Display *d, Window w, Atom property, long *value)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
            Success ||
        !data)
        return false;
    // Xlib hands out format 32 items as longs, also where a long has 64 bits, hence the cast
    // below.
    const bool ok = type == XA_CARDINAL && format == 32 && items == 1;
    if (ok)
        *value = *reinterpret_cast<long *>(data);
    XFree(data);
    return ok;
}

// Accepts any property type, as the two name properties may differ in theirs. The length counts
// 32-bit units, so a text is cut after 4096 * 4 = 16384 bytes.
std::string textProperty(Display *d, Window w, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success ||
        !data)
        return std::string();
    std::string text = format == 8 ? std::string(reinterpret_cast<char *>(data), items) : std::string();
    XFree(data);
    return text;
}

// IsViewable means that the window and its ancestors are mapped; a window that is gone gives
// false.
bool viewable(Display *d, Window w)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
}

// Walks the tree as xdotool's search does.
void collect(Display *d, Window w, Atom pidAtom, Atom nameAtom, long pid, std::vector<XDisplay::Window> *out)
{
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return;
    // XQueryTree lists children from bottom to top, which gives the result its stacking order.
    for (unsigned int i = 0; i < count; ++i) {
        long owner = 0;
        if (cardinalProperty(d, children[i], pidAtom, &owner) && owner == pid && viewable(d, children[i])) {
            std::string title = textProperty(d, children[i], nameAtom);
            if (title.empty())
                title = textProperty(d, children[i], XA_WM_NAME);
            out->push_back({children[i], title});
        }
        // Descends whether or not the child matched, since a matching window may sit inside one
        // that does not.
        collect(d, children[i], pidAtom, nameAtom, pid, out);
    }
    if (children)
        XFree(children);
}

} // namespace

XDisplay::~XDisplay()
{
    if (display)
        XCloseDisplay(display);
}

bool XDisplay::open(const char *name)
{
    // The handler counts for the whole process, not for this connection alone.
    XSetErrorHandler(ignoreErrors);
    display = XOpenDisplay(name);
    if (!display)
        return false;
    // Answers to pings reach the root window's structure listeners.
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
    // Stays unmapped, but needs a size of at least 1 by 1: X refuses zero.
    owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSync(display, False);
    return true;
}

unsigned long XDisplay::atom(const char *name)
{
    // False creates a missing atom, so this works before another client has used the name.
    return XInternAtom(display, name, False);
}

std::vector<XDisplay::Window> XDisplay::windows(long pid)
{
    std::vector<Window> list;
    if (display)
        collect(display, DefaultRootWindow(display), atom("_NET_WM_PID"), atom("_NET_WM_NAME"), pid, &list);
    return list;
}

bool XDisplay::isViewable(unsigned long window)
{
    return display && viewable(display, window);
}

bool XDisplay::size(unsigned long window, int *width, int *height)
{
    XWindowAttributes attributes;
    if (!display || !XGetWindowAttributes(display, window, &attributes))
        return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

bool XDisplay::geometry(unsigned long window, int *x, int *y, int *width, int *height)
{
    XWindowAttributes attributes;
    if (!display || !XGetWindowAttributes(display, window, &attributes))
        return false;
    ::Window child = 0;
    // The attributes' own x and y are relative to the parent, so the window's origin is translated
    // to the root instead.
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, x, y, &child))
        return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

bool XDisplay::screenSize(int *width, int *height)
{
    if (!display)
        return false;
    *width = DisplayWidth(display, DefaultScreen(display));
    *height = DisplayHeight(display, DefaultScreen(display));
    return true;
}

// True says that the message was sent, not that the window closed.
bool XDisplay::requestClose(unsigned long window)
{
    if (!display)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = atom("WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(atom("WM_DELETE_WINDOW"));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window.
    const Status sent = XSendEvent(display, window, False, NoEventMask, &e);
    XSync(display, False);
    return sent != 0;
}

unsigned long XDisplay::focusWindow()
{
    if (!display)
        return 0;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot is a mode, not a window, and counts as no focus.
    return focus == PointerRoot ? 0 : focus;
}

bool XDisplay::ping(unsigned long window, int timeoutMs)
{
    const Atom protocols = atom("WM_PROTOCOLS");
    const Atom netWmPing = atom("_NET_WM_PING");
    const long token = long(++pings);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(netWmPing);
    e.xclient.data.l[1] = token; // echoed: tells this answer from older ones
    e.xclient.data.l[2] = long(window);
    XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);

    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Empties Xlib's own queue before polling: an event already read from the socket would not
        // wake poll(). Events that do not match are dropped.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                Atom(event.xclient.data.l[0]) == netWmPing && event.xclient.data.l[1] == token)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        // The result does not matter: after a timeout or a signal the loop checks the queue and
        // the deadline again.
        poll(&fd, 1, int(left));
    }
}

// Each ping gets the full timeout, so 500 ms may take up to 1000 ms.
bool XDisplay::roundTrip(unsigned long window, int timeoutMs)
{
    // A client may answer a ping while the input that came before it still
    // waits in its own queue (Qt's xcb plugin does); its answer to a second
    // ping, sent after the first came back, comes after that input was
    // handled.
    return display && window && ping(window, timeoutMs) && ping(window, timeoutMs);
}

void XDisplay::takeClipboard()
{
    if (!display)
        return;
    XSetSelectionOwner(display, atom("CLIPBOARD"), owner, CurrentTime);
    // The server has handled the claim on return, so a copy made afterwards takes the selection
    // over and not the reverse.
    XSync(display, False);
}

bool XDisplay::ownsClipboard()
{
    return display && XGetSelectionOwner(display, atom("CLIPBOARD")) == owner;
}

#pragma once

#include <string>
#include <vector>

struct _XDisplay;

// One connection to the test's X server, through which the desktop driver
// watches the program's windows and the clipboard. Plain types only: Xlib's
// macros clash with Qt's names, so Xlib stays inside xdisplay.cpp.
class XDisplay
{
public:
    struct Window
    {
        unsigned long id = 0;
        std::string title; // UTF-8
    };

    XDisplay() = default;
    ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    bool open(const char *name);
    bool isOpen() const { return display != nullptr; }

    // Viewable windows whose _NET_WM_PID is pid, in stacking order.
    std::vector<Window> windows(long pid);
    bool isViewable(unsigned long window);
    // False when the window is gone.
    bool size(unsigned long window, int *width, int *height);
    // The window's place on the root window (the screen) and its size.
    bool geometry(unsigned long window, int *x, int *y, int *width, int *height);
    bool screenSize(int *width, int *height);
    // Asks a window to close the way a window manager's close button does
    // (WM_DELETE_WINDOW); there is no window manager on the test display.
    bool requestClose(unsigned long window);

    // The window that has the keyboard focus, 0 for none.
    unsigned long focusWindow();
    // Returns once the client of `window` has handled every event that was
    // queued for it before, keyboard input included: it answers two
    // _NET_WM_PING messages in turn. False when it did not answer in time.
    bool roundTrip(unsigned long window, int timeoutMs);

    // This connection takes the CLIPBOARD selection, holding nothing; a
    // program that copies takes it over.
    void takeClipboard();
    bool ownsClipboard();

private:
    bool ping(unsigned long window, int timeoutMs);
    unsigned long atom(const char *name);

    _XDisplay *display = nullptr;
    unsigned long owner = 0; // an unmapped window of this connection
    unsigned long pings = 0;
};

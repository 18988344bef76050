#pragma once

// Asks a window to close the way a window manager's close button does
// (WM_DELETE_WINDOW); there is no window manager on the test display.
bool requestWindowClose(const char *display, unsigned long window);

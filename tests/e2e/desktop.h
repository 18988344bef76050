#pragma once

#include <QList>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class XDisplay;

// Drives the real program's windows the way a user would: an own Xvfb
// display, keyboard input through xdotool (XTEST), texts read back through
// the clipboard (xclip). Windows are found by the program's process id and
// their titles, through one X connection of the test's own.
class Desktop
{
public:
    struct Window
    {
        QString id;
        QString title;
    };

    Desktop();
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    // Empty when everything is there, else what is missing.
    static QString missingTools();

    bool start();
    QString display() const { return displayName; }

    // Visible top-level windows of the process, in stacking order.
    QList<Window> windows(qint64 pid) const;
    // Waits for a visible window of that title (a regular expression) that
    // is not one of `known`; empty id on time-out.
    Window waitForWindow(qint64 pid, const QString &title, const QStringList &known = QStringList(),
                         int timeoutMs = 15000) const;
    bool waitUntilGone(const QString &id, int timeoutMs = 10000) const;
    // What the close button of a window frame does.
    bool close(const QString &id) const;
    // Width and height in pixels; empty when the window is gone.
    QSize size(const QString &id) const;
    // Where the window is on the screen, and the screen; empty when gone.
    QRect geometry(const QString &id) const;
    QRect screen() const;
    bool isVisible(const QString &id) const;

    // Gives the window the keyboard focus (there is no window manager).
    bool focus(const QString &id) const;
    // xdotool key names: "Tab", "Return", "ctrl+a", "space", ...
    void keys(const QStringList &names) const;
    void type(const QString &text) const;
    // Selects all in the focused widget and copies it; returns the text,
    // empty at once when the widget copied nothing.
    QString copyFocused() const;
    // The clipboard's text; empty while the test itself holds it.
    QString clipboard() const;
    // The test takes the clipboard, holding nothing.
    void clearClipboard() const;
    // The window as a PNG once its painting has settled: taken again until
    // two pictures in a row are the same (bounded).
    bool screenshot(const QString &windowId, const QString &path) const;

    QString run(const QString &program, const QStringList &args, int *exitCode = nullptr,
                const QByteArray &input = QByteArray()) const;

private:
    QProcess server;
    QString displayName;
    std::unique_ptr<XDisplay> x;
};

// Polls until pred() holds or the time is up; true when it held. It sleeps
// between polls and runs no event loop: the program under test is another
// process.
bool pollUntil(const std::function<bool()> &pred, int timeoutMs = 15000);

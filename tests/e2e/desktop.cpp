/*
 * Runs a private Xvfb server and works on the windows in it by two routes: queries over one X
 * connection, and short-lived tools such as xdotool, xclip and import, which run() points at the
 * same display. start() has to succeed first, since it sets the display name and opens the
 * connection that the rest relies on. pollUntil() turns single queries into bounded waits. Window
 * ids travel as decimal strings and become numbers again for the connection.
 */
#include "desktop.h"

#include "xdisplay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

// The condition is tested before the clock, so it runs at least once even with a time-out of 0. A
// slow pred() can overrun timeoutMs, as it is not interrupted.
bool pollUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (pred())
            return true;
        if (timer.elapsed() > timeoutMs)
            return false;
        // Each poll is a query on an open connection or a file read.
        QThread::msleep(20);
    }
}

Desktop::Desktop()
    : x(std::make_unique<XDisplay>())
{}

Desktop::~Desktop()
{
    // Closed while the server still runs, so the connection does not outlive its server.
    x.reset();
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
        // Collects the process after a kill; when terminate() was enough, this returns at once.
        server.waitForFinished(2000);
    }
}

QString Desktop::missingTools()
{
    QStringList missing;
    for (const char *tool : {"Xvfb", "xdotool", "xclip"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            missing << QLatin1String(tool);
    }
    return missing.join(QLatin1String(", "));
}

bool Desktop::start()
{
    // -displayfd: the server picks a free display and writes its number.
    // -noreset: by default the server resets when its last client leaves,
    // and a program that connects during the reset is turned away.
    server.setProgram(QStringLiteral("Xvfb"));
    // Descriptor 1 is the server's standard output, which the loop below reads.
    server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // Keeps the server's messages on standard error out of the output that is parsed as the
    // display number.
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start();
    if (!server.waitForStarted(5000))
        return false;
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // The number is complete once its line end arrives: "99\n" becomes display ":99".
    // waitForReadyRead() also fetches the output, as no event loop runs here. A server that exits
    // early ends the loop before the 10 s are up.
    while (!out.contains('\n') && timer.elapsed() < 10000 && server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        out += server.readAllStandardOutput();
    }
    const QString number = QString::fromLatin1(out).trimmed();
    if (number.isEmpty())
        return false;
    displayName = QLatin1Char(':') + number;
    return x->open(displayName.toLocal8Bit().constData());
}

// Blocks until the program ends, or kills it after 15 s. Just the standard output is returned.
QString Desktop::run(const QString &program, const QStringList &args, int *exitCode,
                     const QByteArray &input) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), displayName);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!input.isEmpty())
        p.write(input);
    // The channel closes once the input is written; a program that reads to the end of its input
    // would otherwise wait until it is killed.
    p.closeWriteChannel();
    if (!p.waitForFinished(15000))
        p.kill();
    p.waitForFinished(1000);
    // A killed program did not exit normally, so the caller sees -1.
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

QList<Desktop::Window> Desktop::windows(qint64 pid) const
{
    QList<Window> list;
    for (const XDisplay::Window &w : x->windows(long(pid)))
        list.append(Window{QString::number(w.id), QString::fromStdString(w.title)});
    return list;
}

Desktop::Window Desktop::waitForWindow(qint64 pid, const QString &title, const QStringList &known,
                                       int timeoutMs) const
{
    // The whole title has to match: "Contacts" does not find "Contacts - spring.csv".
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(title));
    Window found;
    // The list is fetched anew on each poll, and the first match in it wins. The result can be
    // ignored: on time-out `found` keeps its empty id.
    pollUntil(
        [&] {
            for (const Window &w : windows(pid)) {
                if (!known.contains(w.id) && pattern.match(w.title).hasMatch()) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool Desktop::isVisible(const QString &id) const
{
    // An id that is no number, such as the empty one of a timed-out wait, becomes 0.
    return x->isViewable(id.toULong());
}

bool Desktop::close(const QString &id) const
{
    return x->requestClose(id.toULong());
}

QSize Desktop::size(const QString &id) const
{
    int width = 0, height = 0;
    // A default QSize is -1 by -1, so a minimum-height check fails for a window that has vanished.
    return x->size(id.toULong(), &width, &height) ? QSize(width, height) : QSize();
}

QRect Desktop::geometry(const QString &id) const
{
    int x = 0, y = 0, width = 0, height = 0;
    // The local x hides the connection of the same name, hence this->x.
    return this->x->geometry(id.toULong(), &x, &y, &width, &height) ? QRect(x, y, width, height) : QRect();
}

QRect Desktop::screen() const
{
    int width = 0, height = 0;
    return x->screenSize(&width, &height) ? QRect(0, 0, width, height) : QRect();
}

// Hidden counts as gone: the test is visibility, not whether the window still exists.
bool Desktop::waitUntilGone(const QString &id, int timeoutMs) const
{
    return pollUntil([&] { return !isVisible(id); }, timeoutMs);
}

bool Desktop::focus(const QString &id) const
{
    int code = 0;
    // --sync waits for the focus to change, which may not happen; `timeout` ends it after 5 s with
    // a non-zero code, well before run()'s own limit.
    run(QStringLiteral("timeout"),
        {QStringLiteral("5"), QStringLiteral("xdotool"), QStringLiteral("windowfocus"),
         QStringLiteral("--sync"), id},
        &code);
    // Once the program answers, it has taken the focus in.
    if (!x->roundTrip(id.toULong(), 5000))
        QThread::msleep(100);
    // A failed round trip costs a pause but does not change the result.
    return code == 0;
}

void Desktop::keys(const QStringList &names) const
{
    // One xdotool process per key, with a pause after it, gives the program time to act on a key
    // before the next one: three keys take at least 180 ms.
    for (const QString &name : names) {
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), name});
        QThread::msleep(60);
    }
}

void Desktop::type(const QString &text) const
{
    // "--" lets the text begin with a dash. At 30 ms a character, run()'s 15 s limit leaves room
    // for about 500 characters at most.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"),
         QStringLiteral("30"), QStringLiteral("--"), text});
    QThread::msleep(100);
}

QString Desktop::clipboard() const
{
    // xclip would wait in vain for the test to hand over the selection.
    if (x->ownsClipboard())
        return QString();
    // Without -selection xclip would read the primary selection instead.
    return run(QStringLiteral("xclip"),
               {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
}

void Desktop::clearClipboard() const
{
    x->takeClipboard();
}

QString Desktop::copyFocused() const
{
    // Taking the clipboard first makes its ownership the signal: if the test still holds it after
    // ctrl+c, nothing was copied, and old text can't be mistaken for new.
    clearClipboard();
    keys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    // Once the program has handled the keys, the clipboard is its own if it
    // copied anything: a field with nothing to copy costs no wait.
    if (x->roundTrip(x->focusWindow(), 5000) && x->ownsClipboard())
        return QString();
    QString text;
    // Matters mostly when the round trip failed: the program then gets up to 1 s to take the
    // clipboard, and the text stays empty if it does not. Otherwise the first poll already reads
    // it.
    pollUntil(
        [&] {
            if (x->ownsClipboard())
                return false;
            text = clipboard();
            return true;
        },
        1000);
    return text;
}

bool Desktop::screenshot(const QString &windowId, const QString &path) const
{
    QByteArray last;
    QElapsedTimer settling;
    settling.start();
    for (;;) {
        // Without metadata (the file's dates), equal pixels make equal files.
        int code = 0;
        run(QStringLiteral("import"), {QStringLiteral("-window"), windowId, QStringLiteral("-strip"), path},
            &code);
        QFile file(path);
        if (code != 0 || !file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray picture = file.readAll();
        // `last` starts out empty, so a first picture has nothing to equal and a second is taken.
        // A window that keeps changing, such as one with a running clock, is accepted as it is
        // after 10 s.
        if (picture == last || settling.elapsed() > 10000)
            return true;
        last = picture;
    }
}

#include "desktop.h"

#include "xclose.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

bool pollUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (pred())
            return true;
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
}

Desktop::~Desktop()
{
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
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
    server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-noreset")});
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start();
    if (!server.waitForStarted(5000))
        return false;
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains('\n') && timer.elapsed() < 10000 && server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        out += server.readAllStandardOutput();
    }
    const QString number = QString::fromLatin1(out).trimmed();
    if (number.isEmpty())
        return false;
    displayName = QLatin1Char(':') + number;
    return true;
}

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
    p.closeWriteChannel();
    if (!p.waitForFinished(15000))
        p.kill();
    p.waitForFinished(1000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

QList<Desktop::Window> Desktop::windows(qint64 pid) const
{
    QList<Window> list;
    const QStringList ids =
        run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--pid"), QString::number(pid)})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        QString title = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
        title.chop(title.endsWith(QLatin1Char('\n')) ? 1 : 0);
        list.append(Window{id, title});
    }
    return list;
}

Desktop::Window Desktop::waitForWindow(qint64 pid, const QString &title, const QStringList &known,
                                       int timeoutMs) const
{
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(title));
    Window found;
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
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}).contains(QLatin1String("IsViewable"));
}

bool Desktop::close(const QString &id) const
{
    return requestWindowClose(displayName.toLocal8Bit().constData(), id.toULong());
}

QSize Desktop::size(const QString &id) const
{
    const QRegularExpression geometry(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    const QRegularExpressionMatch m =
        geometry.match(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id}));
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

bool Desktop::waitUntilGone(const QString &id, int timeoutMs) const
{
    return pollUntil([&] { return !isVisible(id); }, timeoutMs);
}

bool Desktop::focus(const QString &id) const
{
    int code = 0;
    run(QStringLiteral("timeout"),
        {QStringLiteral("5"), QStringLiteral("xdotool"), QStringLiteral("windowfocus"),
         QStringLiteral("--sync"), id},
        &code);
    QThread::msleep(100); // let the program take the focus in
    return code == 0;
}

void Desktop::keys(const QStringList &names) const
{
    for (const QString &name : names) {
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), name});
        QThread::msleep(60);
    }
}

void Desktop::type(const QString &text) const
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"),
         QStringLiteral("30"), QStringLiteral("--"), text});
    QThread::msleep(100);
}

QString Desktop::clipboard() const
{
    return run(QStringLiteral("xclip"),
               {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
}

void Desktop::clearClipboard() const
{
    run(QStringLiteral("xclip"),
        {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, nullptr,
        QByteArray("\x01"));
}

QString Desktop::copyFocused() const
{
    clearClipboard();
    keys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    QString text;
    pollUntil(
        [&] {
            text = clipboard();
            return text != QLatin1String("\x01");
        },
        1000);
    return text == QLatin1String("\x01") ? QString() : text;
}

bool Desktop::screenshot(const QString &windowId, const QString &path) const
{
    int code = 0;
    run(QStringLiteral("import"), {QStringLiteral("-window"), windowId, path}, &code);
    return code == 0;
}

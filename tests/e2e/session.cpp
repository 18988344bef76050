/*
 * Runs the program in a directory of its own against a virtual badge and operates it with key
 * presses. start() brings up the badge first, because its port goes into the settings, and then
 * the program; startProgram() finds the main window, whose id perform() and quit() need. What the
 * program did is read from its log, the badge's log and the windows that appear. The focus in the
 * main window is tracked between calls, not queried.
 */
#include "session.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtTest>

const QString mainTitle = QStringLiteral("Orvanta Kinetrace");
const QString passwordTitle = QStringLiteral("Password");
// The space at the end matters, since waitForWindow() compares the whole title.
const QString dashboardTitle = QStringLiteral("Configuration dashboard ");

// A missing file reads as empty, so a poll may call this before the file exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions perms)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    // With no permissions given, the file keeps those it was created with.
    return !perms || f.setPermissions(perms);
}

Session::Session(Desktop &desk)
    : desk(desk)
{}

Session::~Session()
{
    // The logs are printed first, while the directory and the badge still exist.
    if (QTest::currentTestFailed()) {
        qWarning().noquote() << "log.txt (end):\n" << log().right(3000);
        qWarning().noquote() << "badge log (end):\n" << badge.log().right(2000);
    }
    if (program.state() != QProcess::NotRunning) {
        program.terminate();
        if (!program.waitForFinished(5000))
            program.kill();
        program.waitForFinished(2000);
    }
    // Stopped after the program, which so does not lose its port while still running.
    badge.stop();
}

bool Session::start(const QStringList &badgeOptions, const QString &devicePort)
{
    if (!startBadge(badgeOptions)) {
        qWarning().noquote() << "the virtual badge did not start:" << badge.log();
        return false;
    }
    // The badge's port is known once it runs, hence after startBadge(). A given devicePort
    // replaces it in the settings, though the badge runs all the same.
    env.writeSettings(
        QStringLiteral("devicePort=%1\n").arg(devicePort.isEmpty() ? badge.slavePath() : devicePort));
    return startProgram();
}

bool Session::startBadge(const QStringList &options)
{
    // The tests compute the expected CSV from records.json and check saved settings in
    // badge-config.json.
    return badge.start(options + QStringList{"--dump-records", path("records.json"), "--config-out",
                                             path("badge-config.json")});
}

bool Session::startProgram()
{
    // The mail hand-off: Qt opens mailto: URLs with the first xdg-open in
    // PATH; this one records the URL instead of starting a mail program.
    QDir().mkpath(path("bin"));
    // Appends one line per call, so a test can count the calls. The path stands in single quotes
    // and must not contain one itself.
    if (!writeFile(path("bin/xdg-open"),
                   "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + mailFile().toUtf8() + "'\n",
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;

    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert("DISPLAY", desk.display());
    pe.insert("QT_QPA_PLATFORM", "xcb");
    // In front, so that this xdg-open is found before the system's.
    pe.insert("PATH", path("bin") + ':' + pe.value("PATH"));
    pe.remove("QT_LOGGING_TO_CONSOLE");
    program.setProcessEnvironment(pe);
    program.setWorkingDirectory(env.dir());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mainWindow.clear();
    // A restarted program begins with the focus on the operations again, whatever perform() left
    // behind.
    operationFocused = true;
    program.start(QStringLiteral(KINETRACE_EXE), QStringList());
    if (!program.waitForStarted(10000))
        return false;
    // The splash screen has the same title, but not the window's height.
    pollUntil(
        [this] {
            for (const Desktop::Window &w : desk.windows(pid())) {
                if (w.title == mainTitle && desk.size(w.id).height() > 150) {
                    mainWindow = w.id;
                    return true;
                }
            }
            return false;
        },
        30000);
    if (mainWindow.isEmpty())
        qWarning() << "no main window; the program is"
                   << (program.state() == QProcess::Running ? "running" : "gone") << "with windows"
                   << desk.run("xdotool", {"search", "--pid", QString::number(pid())});
    return !mainWindow.isEmpty();
}

void Session::perform(int row, bool withEnter)
{
    // On failure QVERIFY returns from perform() alone; the caller goes on.
    QVERIFY(desk.focus(mainWindow));
    if (!operationFocused)
        desk.keys({"shift+Tab"});
    // Home makes the start independent of the earlier choice: row 2 gives Home, Down, Down, Tab,
    // then Space or Return.
    QStringList keys{"Home"};
    for (int i = 0; i < row; ++i)
        keys << "Down";
    desk.keys(keys + QStringList{"Tab", withEnter ? "Return" : "space"});
    // The Tab left the focus on the button; the next call steps back with shift+Tab.
    operationFocused = false;
}

bool Session::waitForUnlock()
{
    return pollUntil([this] { return badge.log().contains("passphrase good"); }) &&
           pollUntil([this] { return log().contains("BOARD RozAvi"); }, 5000);
}

QString Session::enterPassword(AccessMode mode, const QString &password, bool again)
{
    const Desktop::Window dialog = desk.waitForWindow(pid(), passwordTitle);
    if (dialog.id.isEmpty())
        return QString();
    desk.focus(dialog.id);
    if (again)
        desk.keys({"shift+Tab"});
    // The mode's number is its row, so the order of AccessMode has to match the dialog's list.
    QStringList keys{"Home"};
    for (int i = 0; i < int(mode); ++i)
        keys << "Down";
    desk.keys(keys + QStringList{"Tab"});
    if (!password.isEmpty())
        desk.type(password);
    desk.keys({"Return"});
    // Callers pass the id as `known`, to tell a message box with the same title from this dialog.
    return dialog.id;
}

bool Session::messageBox(const QString &title, const QStringList &known, int timeoutMs)
{
    const Desktop::Window box = desk.waitForWindow(pid(), title, known, timeoutMs);
    if (box.id.isEmpty())
        return false;
    desk.focus(box.id);
    desk.keys({"Return"});
    return desk.waitUntilGone(box.id);
}

bool Session::quit()
{
    desk.close(mainWindow);
    // A program that ignores the close request is asked to terminate, and that also counts as
    // success.
    if (!program.waitForFinished(5000)) {
        program.terminate();
        program.waitForFinished(5000);
    }
    return program.state() == QProcess::NotRunning;
}

void nextField(Desktop &desk, const QString &shown)
{
    static const QRegularExpression dateTime("^\\d{4}-\\d\\d-\\d\\d( \\d\\d:\\d\\d:\\d\\d)?$");
    // End moves to the last section, so that one Tab leaves the field: "2026-10-05" gets End and
    // Tab, "900" just Tab.
    if (dateTime.match(shown).hasMatch())
        desk.keys({"End"});
    desk.keys({"Tab"});
}

// The field focused now is checked first, and of several fields with this text the first one
// reached wins. On success its text is still selected by copyFocused(), so typing replaces it. The
// limit of 30 steps ends the search when no field matches.
bool focusShowing(Desktop &desk, const QString &text)
{
    for (int i = 0; i < 30; ++i) {
        const QString shown = desk.copyFocused();
        if (shown == text)
            return true;
        nextField(desk, shown);
    }
    return false;
}

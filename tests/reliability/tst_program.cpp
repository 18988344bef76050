// The real program against the virtual badge on an own X display: no secret
// in any file it writes after a session of every operation, files that are
// never half-written when the program dies while writing them, and faults of
// the settings, the port and the badge that it must survive with a message,
// without spinning, and recover from once the fault is gone.

#include "faultsupport.h"
#include "secretscan.h"
#include "session.h"

#include "link/passphrase.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QByteArray appKey = "5C0FFEE5A1B2C3D4E5F60718293A4B5C";
// Processor time the program may use in one second while it waits.
constexpr double idleCpuLimit = 0.4;

// The file dialog of a download: types the path, confirms a replacement.
bool saveAs(Session &s, const QString &file, bool replace)
{
    const Desktop::Window save = s.desk.waitForWindow(s.pid(), "Save records");
    if (save.id.isEmpty())
        return false;
    s.desk.focus(save.id);
    // Over the name the dialog offers.
    s.desk.keys({"ctrl+a"});
    s.desk.type(file);
    s.desk.keys({"Return"});
    if (replace) {
        const Desktop::Window ask = s.desk.waitForWindow(s.pid(), "Save records", {save.id});
        if (ask.id.isEmpty())
            return false;
        s.desk.focus(ask.id);
        s.desk.keys({"alt+y"});
    }
    return true;
}

// A download as End User into a new file, to the program's "Done".
bool downloadWorks(Session &s, const QString &file = QStringLiteral("contacts.csv"))
{
    s.perform(1);
    if (!s.waitForUnlock() || s.enterPassword(EndUser, TestSecrets::endUserPassword).isEmpty() ||
        !saveAs(s, s.path(file), false) || !s.messageBox(mainTitle, {s.mainWindow}, 30000))
        return false;
    return readFile(s.path(file)).startsWith("My_tag_id,");
}

// A new badge in place of the faulty one (on a new terminal); the program
// finds it through the settings file, which it reads anew each time.
bool replaceBadge(Session &s)
{
    s.badge.stop();
    if (!s.startBadge({"--count", "5"}))
        return false;
    s.env.writeSettings(QStringLiteral("devicePort=%1\n").arg(s.badge.slavePath()));
    return true;
}

// Closes the message boxes of that title, the top-most first, until no new
// one comes within a second; how many there were.
int closeMessageBoxes(Session &s, const QString &title, const QStringList &known)
{
    int closed = 0;
    while (closed < 5) {
        QString top;
        pollUntil(
            [&] {
                for (const Desktop::Window &w : s.desk.windows(s.pid())) {
                    if (w.title == title && !known.contains(w.id))
                        top = w.id;
                }
                return !top.isEmpty();
            },
            1000);
        if (top.isEmpty())
            break;
        s.desk.focus(top);
        s.desk.keys({"Return"});
        if (!s.desk.waitUntilGone(top))
            break;
        ++closed;
    }
    return closed;
}

// Processor time the program takes over `ms` of waiting.
double programCpu(const Session &s, int ms)
{
    const double before = cpuSecondsOf(s.pid());
    QTest::qWait(ms);
    return cpuSecondsOf(s.pid()) - before;
}

// Sets a file size limit on the running program: its next write past it
// kills it (SIGXFSZ), as a crash or power cut in the middle would.
bool limitFileSize(qint64 pid, qint64 bytes)
{
    return QProcess::execute("prlimit",
                             {"--pid", QString::number(pid), QStringLiteral("--fsize=%1").arg(bytes)}) == 0;
}

bool diedOfSignal(QProcess &process, int timeoutMs = 20000)
{
    return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::CrashExit;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

    Desktop desk;

private slots:
    void initTestCase()
    {
        const QString missing = Desktop::missingTools();
        if (!missing.isEmpty())
            QSKIP(qPrintable("needs " + missing + " (scripts/install-deps installs them)"));
        QVERIFY(desk.start());
    }

    // Every operation once, each password typed, and then none of the
    // secrets anywhere in the files the program wrote: not the passwords,
    // the unlock key or passphrase, the passphrase command's bytes, nor the
    // badge's application key, also when the badge sends its configuration
    // one byte at a time.
    void secretsAudit_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("whole replies") << QStringList{"--count", "40"};
        QTest::newRow("1-byte pieces")
            << QStringList{"--count", "8", "--chunk", "1", "--chunk-delay", "1", "--whole-unlock-replies"};
    }

    void secretsAudit()
    {
        QFETCH(QStringList, options);
        Session s(desk);
        QVERIFY(writeFile(s.path("badge.json"), R"({"LORA:APPKEY": ")" + appKey + R"("})"));
        QVERIFY(s.start(options + QStringList{"--config", s.path("badge.json")}));

        // Configuration as Administrator: read-back, dump file, save.
        s.perform(0);
        QVERIFY(s.waitForUnlock());
        s.enterPassword(Administrator, TestSecrets::administratorPassword);
        const Desktop::Window dashboard = desk.waitForWindow(s.pid(), dashboardTitle);
        QVERIFY(!dashboard.id.isEmpty());
        QVERIFY(
            pollUntil([&] { return readFile(s.path("congif_dump.txt")).contains("Timeout time: "); }, 30000));
        QVERIFY(desk.waitForWindow(s.pid(), "Skylance tool", {}, 300).id.isEmpty());
        desk.focus(dashboard.id);
        QVERIFY(focusShowing(desk, "900"));
        desk.keys({"Tab", "Tab", "space"});                           // Save
        QVERIFY(s.messageBox(dashboardTitle, {dashboard.id}, 30000)); // "Done"
        QVERIFY(pollUntil([&] { return QFile::exists(s.path("badge-config.json")); }));
        // The read-back that follows the save, before Escape closes the dashboard.
        QVERIFY(pollUntil([&] { return s.log().count(QLatin1String("Writing finished")) == 2; }, 30000));
        desk.focus(dashboard.id);
        desk.keys({"Escape"});
        QVERIFY(desk.waitUntilGone(dashboard.id));

        // Download as End User, Send to HR as Super user.
        QVERIFY(downloadWorks(s));
        s.perform(2);
        s.enterPassword(SuperUser, TestSecrets::superUserPassword);
        QVERIFY(pollUntil([&] { return QFile::exists(s.mailFile()); }, 30000));
        QVERIFY(s.quit());

        const QString log = s.log();
        QVERIFY(readFile(s.path("congif_dump.txt")).contains("\nAPPKEY: \r\n")); // its line was read
        QList<Secret> secrets = {
            {"administrator password", TestSecrets::administratorPassword},
            {"super user password", TestSecrets::superUserPassword},
            {"end user password", TestSecrets::endUserPassword},
            {"unlock key", TestSecrets::unlockKeyHex},
            {"unlock passphrase", TestSecrets::unlockPassphrase},
            {"application key", appKey},
        };
        // Each passphrase command: the logged initialization vector and the
        // ciphertext it gives.
        const QRegularExpression ivLine("Random 'initialization vector':  \"([0-9a-f]{32})\"");
        int commands = 0;
        for (auto m = ivLine.globalMatch(log); m.hasNext(); ++commands) {
            const QByteArray iv = QByteArray::fromHex(m.next().captured(1).toLatin1());
            const QByteArray cipher = encryptPassphrase(QByteArray::fromHex(TestSecrets::unlockKeyHex), iv,
                                                        TestSecrets::unlockPassphrase);
            secrets.append({QStringLiteral("passphrase ciphertext %1").arg(commands), cipher});
            secrets.append({QStringLiteral("passphrase command %1").arg(commands), iv + cipher});
        }
        QVERIFY(commands >= 1);

        QStringList found;
        for (const char *file : {"log.txt", "congif_dump.txt", "contacts.csv", "mailto.txt"}) {
            const QByteArray content = readFile(s.path(file));
            QVERIFY2(!content.isEmpty(), qPrintable(file));
            found += findSecrets(content, secrets, QLatin1String(file));
        }
        QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));
    }

    // The program dies while writing the CSV file or the configuration dump
    // (a file size limit kills it at its first write past the limit): the
    // file the user had before is still there, whole and unchanged.
    void killedWhileWriting_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("CSV") << "contacts.csv";
        QTest::newRow("dump") << "congif_dump.txt";
    }

    void killedWhileWriting()
    {
        QFETCH(QString, file);
        Session s(desk);
        const QByteArray previous = "the user's previous file\n";
        QVERIFY(writeFile(s.path(file), previous));
        // The log goes nowhere, so only the file under test grows.
        QVERIFY(QFile::link("/dev/null", s.path("log.txt")));
        QVERIFY(s.start({"--count", "300"}));

        if (file == "contacts.csv") {
            s.perform(1);
            QVERIFY(pollUntil([&] { return s.badge.log().contains("passphrase good"); }));
            s.enterPassword(EndUser, TestSecrets::endUserPassword);
            const Desktop::Window save = desk.waitForWindow(s.pid(), "Save records");
            QVERIFY(!save.id.isEmpty());
            QVERIFY(limitFileSize(s.pid(), 4096)); // the CSV of 300 records is far longer
            QVERIFY(saveAs(s, s.path(file), true));
        } else {
            s.perform(0);
            QVERIFY(pollUntil([&] { return s.badge.log().contains("passphrase good"); }));
            QVERIFY(limitFileSize(s.pid(), 64)); // the dump is some 600 bytes
            s.enterPassword(Administrator, TestSecrets::administratorPassword);
        }
        QVERIFY(diedOfSignal(s.program));
        QCOMPARE(readFile(s.path(file)), previous);
    }

    // A settings file the program can't use: a message box that names the
    // setting and the file (the log says the same), a program that waits
    // quietly, and a download that works once the file is mended.
    void settingsFault_data()
    {
        QTest::addColumn<QString>("fault"); // "missing", "directory" or a replacement line
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("atPassword"); // told when the password is checked, not at connecting

        QTest::newRow("file missing") << "missing"
                                      << "unlockKey" << false;
        // Root reads any file, so a directory stands for the unreadable one.
        QTest::newRow("file unreadable") << "directory"
                                         << "unlockKey" << false;
        QTest::newRow("key of 31 digits")
            << "unlockKey=" + QString(TestSecrets::unlockKeyHex).left(31) << "unlockKey" << false;
        QTest::newRow("passphrase of 15 characters")
            << "unlockPassphrase=" + QString(TestSecrets::unlockPassphrase).left(15) << "unlockPassphrase"
            << false;
        QTest::newRow("malformed hash") << "endUserPassword=pbkdf2-sha256$100000$c2FsdA==$bm90IGEgaGFzaA"
                                        << "endUserPassword" << true;
    }

    void settingsFault()
    {
        QFETCH(QString, fault);
        QFETCH(QString, setting);
        QFETCH(bool, atPassword);
        Session s(desk);
        // The badge has its own copy of the unlock settings.
        s.env.writeSettings();
        QVERIFY(QFile::copy(s.env.settingsPath(), s.path("badge.ini")));
        QVERIFY(s.start({"--count", "5", "--settings", s.path("badge.ini")}));

        const QString settings = s.env.settingsPath();
        if (fault == "missing" || fault == "directory") {
            QVERIFY(QFile::remove(settings));
            if (fault == "directory")
                QVERIFY(QDir().mkdir(settings));
        } else {
            QString content = QString::fromUtf8(readFile(settings));
            content.replace(QRegularExpression("^" + setting + "=.*$", QRegularExpression::MultilineOption),
                            fault);
            s.env.writeRawSettings(content);
        }

        s.perform(1);
        QStringList known{s.mainWindow};
        QString title = mainTitle;
        if (atPassword) {
            QVERIFY(s.waitForUnlock());
            known << s.enterPassword(EndUser, TestSecrets::endUserPassword);
            title = passwordTitle;
        }
        const Desktop::Window box = desk.waitForWindow(s.pid(), title, known);
        QVERIFY(!box.id.isEmpty());
        QVERIFY2(pollUntil([&] { return s.log().contains(setting) && s.log().contains(settings); }, 5000),
                 qPrintable(s.log().right(600)));
        const double used = programCpu(s, 1000);
        QVERIFY2(used < idleCpuLimit, qPrintable(QString("%1 s of CPU behind the message").arg(used)));
        desk.focus(box.id);
        desk.keys({"Return"});
        QVERIFY(desk.waitUntilGone(box.id));
        if (atPassword) {
            desk.focus(known.last());
            desk.keys({"Escape"});
            QVERIFY(desk.waitUntilGone(known.last()));
        }

        if (fault == "directory")
            QVERIFY(QDir().rmdir(settings));
        s.env.writeSettings(QStringLiteral("devicePort=%1\n").arg(s.badge.slavePath()));
        QVERIFY(downloadWorks(s));
    }

    // A badge that refuses the unlock for ever: the password dialog is up
    // meanwhile and can be cancelled, the program asks again at each refusal
    // without spinning, and works with a sound badge afterwards. Once the
    // user has cancelled, the failed unlock does not pop up a message.
    void unlockRefusedForEver()
    {
        Session s(desk);
        // 20 ms per answer, as a badge on a serial line takes.
        QVERIFY(s.start({"--errer", "1000000", "--reply-delay", "20", "--count", "5"}));
        s.perform(1);
        const Desktop::Window dialog = desk.waitForWindow(s.pid(), passwordTitle);
        QVERIFY(!dialog.id.isEmpty());
        QVERIFY(pollUntil([&] { return s.badge.log().count("answering !CMD ERRER") >= 5; }));
        const double used = programCpu(s, 1000);
        QVERIFY2(used < idleCpuLimit, qPrintable(QString("%1 s of CPU while refused").arg(used)));
        desk.focus(dialog.id);
        desk.keys({"Escape"});
        QVERIFY(desk.waitUntilGone(dialog.id));

        // Unplugged while the program still tries to unlock it.
        QVERIFY(replaceBadge(s));
        QVERIFY(downloadWorks(s));
        QVERIFY(s.quit());
    }

    // The badge's port is held by another program: "Device not connected",
    // and the next download works once it lets go.
    void portInUse()
    {
        Session s(desk);
        QVERIFY(s.start({"--count", "5"}));
        QProcess holder;
        holder.start(QStringLiteral(KINETRACE_PORTHOLDER), {s.badge.slavePath()});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        s.perform(1);
        QVERIFY(s.messageBox(mainTitle, {s.mainWindow}));
        QVERIFY(pollUntil([&] { return s.log().contains("Could not open device!"); }, 5000));

        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY(downloadWorks(s));
    }

    // The badge is unplugged while the dashboard reads its configuration or
    // saves it: the dashboard says so, closes, and the next operation works
    // with the badge plugged in again.
    void unpluggedAtDashboard_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("reading") << "CONFIG?";
        QTest::newRow("saving") << "CONFIG:SAVE";
    }

    void unpluggedAtDashboard()
    {
        QFETCH(QString, command);
        Session s(desk);
        QVERIFY(s.start({"--count", "5", "--hangup-on", command}));
        s.perform(0);
        QVERIFY(s.waitForUnlock());
        s.enterPassword(Administrator, TestSecrets::administratorPassword);
        const Desktop::Window dashboard = desk.waitForWindow(s.pid(), dashboardTitle);
        QVERIFY(!dashboard.id.isEmpty());
        if (command == "CONFIG:SAVE") {
            QVERIFY(pollUntil([&] { return readFile(s.path("congif_dump.txt")).contains("Timeout time: "); },
                              30000));
            desk.focus(dashboard.id);
            QVERIFY(focusShowing(desk, "900"));
            desk.keys({"Tab", "Tab", "space"}); // Save
        }
        // What the link says of the dead port; no "Done".
        QVERIFY(pollUntil([&] { return s.log().contains("Operation abandoned: "); }, 30000));
        const double used = programCpu(s, 1000);
        QVERIFY2(used < idleCpuLimit, qPrintable(QString("%1 s of CPU on a dead port").arg(used)));
        QVERIFY(closeMessageBoxes(s, dashboardTitle, {dashboard.id}) >= 1);
        desk.focus(dashboard.id);
        desk.keys({"Escape"});
        QVERIFY(desk.waitUntilGone(dashboard.id));

        QVERIFY(replaceBadge(s));
        QVERIFY(downloadWorks(s));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_program.moc"

// The transport over a real pseudo-terminal, the test playing the badge: the
// port found and opened, the session's timer over real time, hang-ups and
// port errors without spinning, the log lines, the settings read at each
// connection, and LOCK when the link goes. Which reply means what is
// tst_session's, without a port, in virtual time.
#include "linkfixture.h"

#include "base/programsettings.h"
#include "cputime.h"
#include "flashreply.h"
#include "logcapture.h"

#include "link/wire.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

Q_DECLARE_METATYPE(PortDescription)

namespace {

const QByteArray probe = Wire::probe;
const QByteArray unlockBytes = Wire::unlock;
const QByteArray workedLine = "Record 0: 07002A0015000A002E55E50704\r\n";

RecordList recordsOf(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<RecordList>();
}

// A probe timer short enough that waiting past it costs little, long enough
// that a probe answered at once is read before it fires.
constexpr int shortProbeMs = 300;

// How much longer to watch the wire so that a probe timer started at `since`
// has fired: a negative check.
int pastProbeTimer(const QElapsedTimer &since)
{
    return int(qMax<qint64>(100, shortProbeMs + 200 - since.elapsed()));
}

int countLines(const QString &line)
{
    return LogCapture::lines().count(line);
}

PortDescription port(const QString &name, quint16 vid, quint16 pid)
{
    PortDescription d;
    d.portName = name;
    d.vendorId = vid;
    d.productId = pid;
    return d;
}

} // namespace

class TestProtocol : public QObject
{
    Q_OBJECT

public:
    explicit TestProtocol(TestEnvironment *env)
        : env(env)
    {}

private slots:
    void initTestCase() { LogCapture::install(); }
    void init()
    {
        env->writeSettings();
        LogCapture::setKeeping(true);
        LogCapture::clear();
    }

    // --- Finding and opening the port ---

    void baudRate_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("rate");
        QTest::newRow("Windows 7 (6.1)") << int(QOperatingSystemVersion::Windows) << 6 << 1 << 19200;
        QTest::newRow("Windows 8.1 (6.3)") << int(QOperatingSystemVersion::Windows) << 6 << 3 << 19200;
        QTest::newRow("Windows 6.4") << int(QOperatingSystemVersion::Windows) << 6 << 4 << 9600;
        QTest::newRow("Windows 10 (10.0)") << int(QOperatingSystemVersion::Windows) << 10 << 0 << 9600;
        QTest::newRow("Windows 5.1") << int(QOperatingSystemVersion::Windows) << 5 << 1 << 19200;
        QTest::newRow("macOS 10.2") << int(QOperatingSystemVersion::MacOS) << 10 << 2 << 9600;
        QTest::newRow("unknown 1.0") << int(QOperatingSystemVersion::Unknown) << 1 << 0 << 9600;
    }

    void baudRate()
    {
        QFETCH(int, type);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, rate);
        // The build number is never compared.
        const QOperatingSystemVersion os(QOperatingSystemVersion::OSType(type), major, minor, 9600);
        QCOMPARE(baudRateFor(os), rate);
    }

    void firstMatchingPortWins()
    {
        LinkFixture f;
        f.link->setPortLocator(std::make_unique<TestPortLocator>(
            QList<PortDescription>{port("/dev/vendorOnly", 1003, 1), port("/dev/productOnly", 1, 9220),
                                   port(f.pty.slavePath(), 1003, 9220), port("/dev/second", 1003, 9220)}));
        f.link->connectDevice();
        QCOMPARE(QStringLiteral("/dev/") + f.link->portName(), f.pty.slavePath());
        const QString slave = f.pty.slavePath();
        const QStringList expected = {
            "DBG default: COM ports",
            "DBG default: COM port:  \"/dev/vendorOnly\"",
            "DBG default: COM vid:  1003",
            "DBG default: COM pid:  1",
            "DBG default: COM port:  \"/dev/productOnly\"",
            "DBG default: COM vid:  1",
            "DBG default: COM pid:  9220",
            QStringLiteral("DBG default: COM port:  \"%1\"").arg(slave),
            "DBG default: COM vid:  1003",
            "DBG default: COM pid:  9220",
            "DBG default: Device found",
            QStringLiteral("DBG default: COM port:  \"%1\"").arg(slave),
            "DBG default: COM vid:  1003",
            "DBG default: COM pid:  9220",
            "DBG default: Device open",
        };
        QCOMPARE(LogCapture::lines().mid(0, expected.size()), expected);
    }

    void noUsableBadge_data()
    {
        QTest::addColumn<QList<PortDescription>>("ports");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("no port matches")
            << QList<PortDescription>{port("/dev/other", 0, 0)} << "DBG default: Device not connected";
        QTest::newRow("open fails") << QList<PortDescription>{port("/dev/kinetrace-no-such-port", 1003, 9220)}
                                    << "DBG default: Could not open device!";
    }

    void noUsableBadge()
    {
        QFETCH(QList<PortDescription>, ports);
        QFETCH(QString, logLine);
        LinkFixture f;
        f.link->setPortLocator(std::make_unique<TestPortLocator>(ports));
        f.link->connectDevice();
        QCOMPARE(f.connected->size(), 1);
        QCOMPARE(f.connected->at(0).at(0).toBool(), false);
        QVERIFY(!f.link->isOpen());
        QCOMPARE(countLines(logLine), 1);
        QCOMPARE(f.pty.drain(50), QByteArray());
    }

    // Why a port could not be opened, for the command line's words; the
    // lock is the device's, so a second link through a symbolic link to the
    // open terminal is refused and the first goes on.
    void portProblems_data()
    {
        QTest::addColumn<QString>("path"); // "{link}": a symbolic link to the open terminal
        QTest::addColumn<int>("cause");
        QTest::newRow("no such path") << "/dev/kinetrace-no-such-port" << int(PortProblem::Cause::NoSuchPath);
        QTest::newRow("a regular file") << "{file}" << int(PortProblem::Cause::NotSerial);
        QTest::newRow("a folder") << "{dir}" << int(PortProblem::Cause::NotSerial);
        QTest::newRow("the open badge by another name") << "{link}" << int(PortProblem::Cause::InUse);
        QTest::newRow("the open badge by its own name") << "{slave}" << int(PortProblem::Cause::InUse);
    }

    void portProblems()
    {
        QFETCH(QString, path);
        QFETCH(int, cause);
        LinkFixture first;
        first.link->connectDevice();
        QVERIFY(first.link->isOpen());
        QCOMPARE(first.readUntilEndsWith(probe), probe);
        const QString link = env->filePath("by-id");
        QFile::remove(link);
        QVERIFY(QFile::link(first.pty.slavePath(), link));
        QFile file(env->filePath("plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        path.replace("{link}", link)
            .replace("{slave}", first.pty.slavePath())
            .replace("{file}", file.fileName())
            .replace("{dir}", env->dir());

        Protocol second{programLinkSettings()};
        second.setPortLocator(
            std::make_unique<TestPortLocator>(QList<PortDescription>{port(path, 1003, 9220)}));
        QSignalSpy failed(&second, &Protocol::connectionFailed);
        second.connectDevice();
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).value<LinkFailure>(), LinkFailure::OpenFailed);
        const PortProblem problem = second.portProblem();
        QCOMPARE(int(problem.cause), cause);
        QCOMPARE(problem.port, path);
        if (cause == int(PortProblem::Cause::InUse)) {
            QCOMPARE(problem.holder, qint64(::getpid()));
            QVERIFY(!problem.holderName.isEmpty());
        }
        // The first link was not disturbed: nothing more on the wire, still open.
        QVERIFY(first.link->isOpen());
        QCOMPARE(first.pty.drain(50), QByteArray());
    }

    void connectOpensProbesAndReportsAtOnce()
    {
        LinkFixture f;
        f.link->connectDevice();
        // Reported before any reply, with the probe on its way.
        QCOMPARE(f.connected->size(), 1);
        QCOMPARE(f.connected->at(0).at(0).toBool(), true);
        QVERIFY(f.link->isOpen());
        QCOMPARE(f.link->portName(), QString(f.pty.slavePath()).remove(QStringLiteral("/dev/")));
        QCOMPARE(f.readUntilEndsWith(probe), probe);
        const QStringList log = LogCapture::lines();
        QVERIFY(log.contains("DBG default: Device open"));
        QVERIFY(log.contains("DBG default: Windows 10 detected. Baud rate:  QSerialPort::Baud9600"));
        QVERIFY(log.contains("DBG default: Writing \"a\" 1"));
    }

    // --- Probe ---

    void probeAnswered_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("atOnce");
        // Which answers count is tst_session's; here one of each path.
        QTest::newRow("OK CR LF") << QByteArray("OK\r\n") << true;
        QTest::newRow("no OK") << QByteArray("?\r\n") << false;
    }

    // The unlock starts at once on "OK", else when the probe timer expires
    // in real time; either way it is written exactly once.
    void probeAnswered()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, atOnce);
        LinkFixture f(timingWith(&Session::Timing::probeMs, shortProbeMs));
        QElapsedTimer sinceProbe;
        sinceProbe.start();
        f.link->connectDevice();
        QCOMPARE(f.readUntilEndsWith(probe), probe);
        f.pty.write(reply);
        const QByteArray unlock = f.pty.readUntil([](const QByteArray &b) { return b.size() >= 42; }, 5000);
        QCOMPARE(unlock.size(), 42);
        QVERIFY(unlock.endsWith(unlockBytes));
        // Past the probe timer: it adds nothing.
        QCOMPARE(f.pty.drain(pastProbeTimer(sinceProbe)), QByteArray());
        // Only the timer's path warns.
        QCOMPARE(countLines("WRN default: \"a\" command timeout"), atOnce ? 0 : 1);
    }

    // Two presses within a second: two timers, each checks for itself; the
    // first finds the second probe still current and starts the unlock, the
    // second finds the unlock under way and does nothing.
    void twoProbeTimers()
    {
        LinkFixture f(timingWith(&Session::Timing::probeMs, shortProbeMs));
        f.link->connectDevice();
        QCOMPARE(f.readUntilEndsWith(probe), probe);
        // Nothing before the second press, which comes while the first
        // timer still runs.
        QCOMPARE(f.pty.drain(shortProbeMs / 3), QByteArray());
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        f.link->connectDevice();
        QCOMPARE(f.readUntilEndsWith(probe), probe);
        const QByteArray after = f.pty.readUntil([](const QByteArray &b) { return b.size() >= 42; }, 5000);
        QCOMPARE(after.size(), 42);
        QVERIFY(after.endsWith(unlockBytes));
        QCOMPARE(f.pty.drain(pastProbeTimer(sinceSecond)), QByteArray());
        QCOMPARE(countLines("WRN default: \"a\" command timeout"), 1);
        QCOMPARE(f.connected->size(), 2);
    }

    void probeTimerDiesWithTheLink()
    {
        LinkFixture f(timingWith(&Session::Timing::probeMs, shortProbeMs));
        QElapsedTimer sinceProbe;
        sinceProbe.start();
        f.link->connectDevice();
        QCOMPARE(f.readUntilEndsWith(probe), probe);
        f.owner.reset();
        QCOMPARE(f.pty.drain(pastProbeTimer(sinceProbe)), QByteArray());
        QCOMPARE(countLines("WRN default: \"a\" command timeout"), 0);
    }

    // --- Connecting again ---

    void reconnect_data()
    {
        QTest::addColumn<bool>("unlockFirst");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("reprobes");
        QTest::newRow("unlocked and present") << true << true << false;
        QTest::newRow("unlocked, gone") << true << false << true;
        QTest::newRow("open, not yet unlocked") << false << true << true;
    }

    void reconnect()
    {
        QFETCH(bool, unlockFirst);
        QFETCH(bool, present);
        QFETCH(bool, reprobes);
        LinkFixture f;
        if (unlockFirst) {
            QVERIFY(f.unlock());
        } else {
            f.link->connectDevice();
            f.readUntilEndsWith(probe);
        }
        const int before = f.connected->size();
        *f.present = present;
        LogCapture::clear();
        f.link->connectDevice();
        QCOMPARE(f.connected->size(), before + 1);
        QCOMPARE(f.connected->last().at(0).toBool(), true);
        QCOMPARE(countLines("DBG default: Device was connected. Cntinue ..."), reprobes ? 0 : 1);
        QCOMPARE(reprobes ? f.readUntilEndsWith(probe) : f.pty.drain(100), reprobes ? probe : QByteArray());
        QCOMPARE(f.link->isUnlocked(), !reprobes);
    }

    // --- Requests ---

    // Closed: refused with the reason. Before the unlock: the first request
    // waits and starts by itself once the badge is unlocked; a second one is
    // refused, never dropped without a word.
    void requestsBeforeTheUnlock()
    {
        LinkFixture f;
        for (const Protocol::Request &r : {f.link->readFlash(), f.link->dumpConfig(),
                                           f.link->saveConfig({QStringLiteral("MEAS:MAXDIST 150\r\n")})}) {
            QCOMPARE(r.outcome, Protocol::Outcome::Refused);
            QCOMPARE(r.failure, LinkFailure::NotConnected);
        }
        f.link->connectDevice();
        QCOMPARE(f.readUntilEndsWith(probe), probe);
        QCOMPARE(f.link->readFlash().outcome, Protocol::Outcome::AwaitingUnlock);
        const Protocol::Request second = f.link->dumpConfig();
        QCOMPARE(second.outcome, Protocol::Outcome::Refused);
        QCOMPARE(second.failure, LinkFailure::Busy);
        QCOMPARE(f.pty.drain(200), QByteArray());
        f.pty.write("OK\r\n");
        f.readUntilEndsWith(unlockBytes);
        f.pty.write("BOARD RozAvi\r\n");
        QCOMPARE(f.readUntilEndsWith(Wire::readFlash), QByteArray(Wire::readFlash));
        QCOMPARE(f.link->state(), Protocol::State::Reading);
        QCOMPARE(f.link->dumpConfig().outcome, Protocol::Outcome::Refused); // busy
        f.pty.write(workedLine + QByteArray("OK\n"));
        QTRY_COMPARE(f.flashDone->size(), 1);
        QCOMPARE(f.link->state(), Protocol::State::Ready);
        QCOMPARE(f.abandoned->size(), 0);
    }

    // --- Destruction ---

    void destroy_data()
    {
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("locked: nothing written") << false;
        QTest::newRow("unlocked: LOCK written") << true;
    }

    void destroy()
    {
        QFETCH(bool, unlocked);
        LinkFixture f;
        if (unlocked) {
            QVERIFY(f.unlock());
        } else {
            f.link->connectDevice();
            f.readUntilEndsWith(probe);
        }
        f.owner.reset();
        QCOMPARE(f.pty.drain(100), unlocked ? QByteArray(Wire::lock) : QByteArray());
    }

    // --- Logging and secrets ---

    void writingLinesAndNoSecrets()
    {
        LinkFixture f;
        QVERIFY(f.unlock());
        const QByteArray passphraseBytes = f.wire.left(32);
        const QStringList log = LogCapture::lines();
        QCOMPARE(log.count("DBG default: Writing 32"), 1);
        QCOMPARE(log.count("DBG default: Writing \"\\r\\nUNLOCK\\r\\n\" 10"), 1);
        QCOMPARE(log.count(QStringLiteral("DBG default: Random 'initialization vector':  \"%1\"")
                               .arg(QLatin1String(passphraseBytes.left(16).toHex()))),
                 1);
        // Each on its own: the escaped bytes may hold a blank.
        QString escapedCommand, escapedCipher;
        QDebug(&escapedCommand) << passphraseBytes;
        QDebug(&escapedCipher) << passphraseBytes.mid(16);
        const QString all = LogCapture::all();
        for (const QString &secret :
             {QString(TestSecrets::unlockPassphrase), QString(TestSecrets::unlockKeyHex),
              QString::fromLatin1(passphraseBytes.toHex()),
              QString::fromLatin1(passphraseBytes.mid(16).toHex()), escapedCommand.trimmed(),
              escapedCipher.trimmed()})
            QVERIFY2(!all.contains(secret, Qt::CaseInsensitive), qPrintable(secret));
    }

    void readerLogLines_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("text") << QByteArray("OK\r\n")
                              << QStringList{"DBG default: Command:  \"a\"",
                                             "DBG default: Reading \"OK\\r\\n\" 4",
                                             "DBG default: Response:  \"OK\\r\\n\""};
        QTest::newRow("binary, NUL") << QByteArray("\x01\xFF\"\0z", 5)
                                     << QStringList{"DBG default: Command:  \"a\"",
                                                    "DBG default: Reading \"\\x01\\xFF\\\"\\x00z\" 5",
                                                    "DBG default: Response:  \"\\u0001\xEF\xBF\xBD\\\"\""};
    }

    void readerLogLines()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QStringList, lines);
        LinkFixture f;
        f.link->connectDevice();
        f.readUntilEndsWith(probe);
        LogCapture::clear();
        f.pty.write(chunk);
        QTRY_VERIFY(LogCapture::lines().size() >= 3);
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(LogCapture::lines().at(i), lines.at(i));
    }

    void appKeyNeverLogged_data()
    {
        QTest::addColumn<int>("chunkSize");
        QTest::newRow("whole") << 1000;
        QTest::newRow("1-byte chunks") << 1;
        QTest::newRow("5-byte chunks") << 5;
    }

    void appKeyNeverLogged()
    {
        QFETCH(int, chunkSize);
        // Letters that occur nowhere else in these log lines.
        const QByteArray value = "ZQXJVWZQXJVWZQXJ";
        LinkFixture f;
        QVERIFY(f.unlock());
        f.link->dumpConfig();
        f.readUntilEndsWith(Wire::dumpConfig);
        LogCapture::clear();
        const QByteArray reply = "LORA:APPEUI 0011\r\nLORA:APPKEY " + value + "\r\nLORA:LINKCHECK 1\r\nOK\n";
        for (int at = 0; at < reply.size(); at += chunkSize) {
            f.pty.write(reply.mid(at, chunkSize));
            if (chunkSize < 1000)
                f.pty.drain(2);
        }
        QTRY_COMPARE(f.configDone->size(), 1);
        // The dashboard gets the value (it shows it masked) ...
        QVERIFY(f.configDone->at(0).at(0).toStringList().contains("LORA:APPKEY " + value + "\r"));
        // ... the log never.
        const QStringList log = LogCapture::lines();
        QVERIFY(log.size() > 2);
        for (const QString &line : log) {
            for (QChar c : QStringLiteral("ZQXJVW"))
                QVERIFY2(!line.contains(c), qPrintable(line));
        }
    }

    void settingsProblem_data()
    {
        QTest::addColumn<QString>("replace");
        QTest::addColumn<QString>("setting");
        // Which values are usable is tst_programsettings'; here one bad value,
        // and no file at all (no devicePort either), told as such.
        QTest::newRow("key 31 digits")
            << QStringLiteral("unlockKey=%1").arg(QString(TestSecrets::unlockKeyHex).left(31)) << "unlockKey";
        QTest::newRow("no settings file") << QStringLiteral("<none>") << "unlockKey";
    }

    // A bad key or passphrase: told once, named, nothing sent.
    void settingsProblem()
    {
        QFETCH(QString, replace);
        QFETCH(QString, setting);
        QString content = QStringLiteral("[General]\nunlockKey=%1\nunlockPassphrase=%2\n")
                              .arg(TestSecrets::unlockKeyHex, TestSecrets::unlockPassphrase);
        const QRegularExpression line(QStringLiteral("^%1=.*$").arg(setting),
                                      QRegularExpression::MultilineOption);
        content.replace(line, replace);
        if (replace == QLatin1String("<none>"))
            QVERIFY(QFile::remove(env->settingsPath()));
        else
            env->writeRawSettings(content);

        LinkFixture f(timingWith(&Session::Timing::probeMs, shortProbeMs));
        QStringList order;
        connect(f.link, &Protocol::settingsProblem, [&](const QString &m) { order << "problem:" + m; });
        connect(f.link, &Protocol::connectionDone, [&](bool ok) { order << (ok ? "true" : "false"); });
        f.link->connectDevice();
        QCOMPARE(order.size(), 2);
        QVERIFY(order.at(0).contains(setting));
        QVERIFY(order.at(0).contains(env->settingsPath()));
        QCOMPARE(order.at(1), QStringLiteral("false"));
        QVERIFY(!f.link->isOpen());
        QCOMPARE(f.pty.drain(shortProbeMs + 200), QByteArray());
        QVERIFY(LogCapture::all().contains(setting));
        QVERIFY(!LogCapture::all().contains(QLatin1String(TestSecrets::unlockKeyHex).left(31)));
    }

    // The settings are read once per connection: a file that breaks between
    // the probe and the unlock changes nothing for this connection.
    void settingsSnapshotPerConnection()
    {
        LinkFixture f;
        f.link->connectDevice();
        f.readUntilEndsWith(probe);
        env->writeRawSettings(QStringLiteral("[General]\nunlockKey=%1\n").arg(TestSecrets::unlockKeyHex));
        f.pty.write("OK\r\n");
        QCOMPARE(f.readUntilEndsWith(unlockBytes).size(), 32 + int(unlockBytes.size()));
        f.pty.write("BOARD RozAvi\r\n");
        QTRY_COMPARE(f.connected->size(), 2);
        QCOMPARE(f.settingsProblem->size(), 0);
        // The next connection reads the broken file.
        *f.present = false;
        f.link->connectDevice();
        QCOMPARE(f.settingsProblem->size(), 1);
        QVERIFY(!f.link->isOpen());
    }

    void devicePortSetting()
    {
        PtyPair pty;
        env->writeSettings(QStringLiteral("devicePort=%1\n").arg(pty.slavePath()));
        Protocol link{programLinkSettings()};
        QSignalSpy connected(&link, &Protocol::connectionDone);
        link.connectDevice();
        QVERIFY(LogCapture::all().contains(pty.slavePath()));
        QVERIFY(LogCapture::all().contains("devicePort"));
        QCOMPARE(pty.readUntil([](const QByteArray &b) { return b.endsWith("a"); }), probe);
        pty.write("OK\r\n");
        pty.readUntil([](const QByteArray &b) { return b.endsWith(Wire::unlock); });
        pty.write("BOARD RozAvi\r\n");
        QTRY_COMPARE(connected.size(), 2);
        link.connectDevice(); // still there: nothing sent
        QCOMPARE(connected.size(), 3);
        QCOMPARE(pty.drain(100), QByteArray());
    }

    // A mended devicePort setting counts from the next connection on, with
    // no restart of the program.
    void devicePortReadAtEachConnection()
    {
        env->writeSettings(QStringLiteral("devicePort=/dev/pts/no-such-badge\n"));
        Protocol link{programLinkSettings()};
        QSignalSpy connected(&link, &Protocol::connectionDone);
        link.connectDevice();
        QCOMPARE(connected.size(), 1);
        QCOMPARE(connected.at(0).at(0).toBool(), false);

        PtyPair pty;
        env->writeSettings(QStringLiteral("devicePort=%1\n").arg(pty.slavePath()));
        link.connectDevice();
        QCOMPARE(pty.readUntil([](const QByteArray &b) { return b.endsWith("a"); }), probe);
        QCOMPARE(connected.size(), 2);
        QCOMPARE(connected.at(1).at(0).toBool(), true);
    }

    // --- Failures: hang-up and silence ---

    void hangUpDuringOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("READFLASH") << "flash";
        QTest::newRow("CONFIG?") << "config";
        QTest::newRow("save") << "save";
    }

    void hangUpDuringOperation()
    {
        QFETCH(QString, operation);
        LinkFixture f;
        QVERIFY(f.unlock());
        if (operation == "flash")
            f.link->readFlash();
        else if (operation == "config")
            f.link->dumpConfig();
        else
            f.link->saveConfig({QStringLiteral("MEAS:MAXDIST 150\r\n")});
        f.readUntilEndsWith("\r\n");
        f.pty.write(workedLine);
        f.pty.drain(50);
        f.pty.hangUp();
        QTRY_VERIFY(!f.link->isOpen());
        QCOMPARE(f.abandoned->size(), 1);
        QCOMPARE(f.abandoned->at(0).at(0).value<LinkFailure>(), LinkFailure::WentAway);
        QVERIFY(
            LogCapture::lines().contains("DBG default: Operation abandoned:  \"The badge did not answer.\""));

        // Not spinning on a dead port.
        const double before = cpuSeconds();
        QTest::qWait(1000);
        const double used = cpuSeconds() - before;
        QVERIFY2(used < 0.5, qPrintable(QString::number(used)));
        QCOMPARE(f.abandoned->size(), 1);
        QCOMPARE(f.flashDone->size() + f.configDone->size(), 0);
        int portErrors = 0;
        for (const QString &line : LogCapture::lines())
            portErrors += line.startsWith(QLatin1String("DBG default: Port error: ")) ? 1 : 0;
        QCOMPARE(portErrors, 1);

        // The next press finds the badge gone. Its freed terminal number may
        // already belong to a test running beside this one, so the badge is
        // listed under a name that is surely gone, and still reported present:
        // a link that trusted the dead port would carry on instead of trying.
        PortDescription gone;
        gone.portName = f.pty.slavePath() + QStringLiteral("-gone");
        gone.vendorId = Wire::vendorId;
        gone.productId = Wire::productId;
        f.link->setPortLocator(std::make_unique<TestPortLocator>(QList<PortDescription>{gone}));
        LogCapture::clear();
        f.link->connectDevice();
        QCOMPARE(f.connected->last().at(0).toBool(), false);
        QCOMPARE(countLines("DBG default: Device was connected. Cntinue ..."), 0);
        QCOMPARE(countLines("DBG default: Could not open device!"), 1);
    }

    void hangUpDuringUnlock()
    {
        LinkFixture f;
        f.link->connectDevice();
        f.readUntilEndsWith(probe);
        f.pty.hangUp();
        QTRY_VERIFY(!f.link->isOpen());
        QCOMPARE(f.connected->size(), 2);
        QCOMPARE(f.connected->at(1).at(0).toBool(), false);
        QCOMPARE(f.abandoned->size(), 0);
    }

    void hangUpWhileIdle()
    {
        LinkFixture f;
        QVERIFY(f.unlock());
        f.pty.hangUp();
        QTRY_VERIFY(!f.link->isOpen());
        QCOMPARE(f.abandoned->size(), 0);
        QCOMPARE(f.connected->size(), 2);
        f.link->readFlash(); // nothing to do on a closed port
        QCOMPARE(f.abandoned->size(), 0);
    }

    void silenceAbandons_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("READFLASH") << "flash";
        QTest::newRow("CONFIG?") << "config";
    }

    // Bytes keep the operation alive; silence for the time-out abandons it
    // once, and a late reply is not taken for it.
    void silenceAbandons()
    {
        QFETCH(QString, operation);
        LinkFixture f(timingWith(&Session::Timing::inactivityMs, 1000));
        QVERIFY(f.unlock());
        if (operation == "flash")
            f.link->readFlash();
        else
            f.link->dumpConfig();
        f.readUntilEndsWith("\r\n");
        // Longer than the time-out in all, but never a second without a byte.
        for (int i = 0; i < 15; ++i) {
            f.pty.write("Record: 00000000\r\n");
            f.pty.drain(100);
        }
        QCOMPARE(f.abandoned->size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.abandoned->size(), 1, 5000);
        QCOMPARE(f.abandoned->at(0).at(0).value<LinkFailure>(), LinkFailure::NoAnswer);
        QVERIFY(f.link->isOpen());
        f.pty.write("OK\n");
        f.pty.drain(600);
        QCOMPARE(f.abandoned->size(), 1);
        QCOMPARE(f.flashDone->size() + f.configDone->size(), 0);
        // The link is still usable.
        f.link->readFlash();
        f.readUntilEndsWith(Wire::readFlash);
        f.pty.write(workedLine + "OK\n");
        QTRY_COMPARE(f.flashDone->size(), 1);
    }

    // --- Size ---

    // Megabytes in 64-byte pieces, as USB delivers them. Their records are
    // decoded in slices with the event loop running in between: what is
    // posted at the first decoding progress runs before the records arrive.
    void largeFlashReply()
    {
        LinkFixture f;
        QVERIFY(f.unlock());
        LogCapture::setKeeping(false);
        QObject context;
        QList<QPair<qint64, qint64>> decoded;
        bool postedRan = false;
        bool postedRanBeforeDone = false;
        connect(f.link, &Protocol::decodeProgress, &context, [&](qint64 done, qint64 total) {
            if (decoded.isEmpty())
                QMetaObject::invokeMethod(
                    &context, [&] { postedRan = true; }, Qt::QueuedConnection);
            decoded.append({done, total});
        });
        connect(f.link, &Protocol::readFlashDone, &context, [&] { postedRanBeforeDone = postedRan; });
        f.link->readFlash();
        f.readUntilEndsWith(Wire::readFlash);
        QByteArray reply;
        const int count = 20000;
        for (int i = 0; i < count; ++i) {
            QByteArray bytes;
            bytes.append(char(i & 0xFF)).append(char(i >> 8)).append("\x2A\x00", 2);
            for (int k = 0; k < 8; ++k)
                bytes.append(QByteArray::fromHex("15000A002E55E50704"));
            reply += recordLineOf(i, bytes);
        }
        reply += "OK\n";
        QVERIFY(reply.size() > 3 * 1024 * 1024);
        for (int at = 0; at < reply.size(); at += 64) {
            f.pty.write(reply.mid(at, 64));
            if ((at / 64) % 4 == 0)
                QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.flashDone->size(), 1, 60000);
        const RecordList records = recordsOf(*f.flashDone, 0);
        QCOMPARE(records.size(), count);
        QVERIFY(decoded.size() > 1);
        QCOMPARE(decoded.last(), qMakePair(qint64(count), qint64(count)));
        QVERIFY(postedRanBeforeDone);
        for (int i = 0; i < count; i += 997) {
            QCOMPARE(records.at(i).seqNumber, quint16(i));
            QCOMPARE(records.at(i).packets.size(), 8);
            // A copy: packets lie in one block, unaligned, and a reference to
            // a member of one would be too.
            const quint16 year = records.at(i).packets.at(7).year;
            QCOMPARE(year, quint16(2021));
        }
        LogCapture::setKeeping(true);
    }

private:
    TestEnvironment *env;
};

int main(int argc, char **argv)
{
    TestEnvironment env;
    QCoreApplication app(argc, argv);
    TestProtocol test(&env);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_protocol.moc"

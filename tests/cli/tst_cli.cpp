// The real kinetrace-cli against the virtual badge: each command's main
// path, the refusals (exit code, the one line on standard error, and
// nothing sent to the badge when the input was refused before the
// connection), and a watch over two badges in a row.

#include "clirun.h"
#include "virtualbadge.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "pty.h"

namespace {

// Put into the badge by startConfig and then searched for by runCase in output, errors and files:
// config show may print it only as ********.
const char appKey[] = "5A5C267F479B51F2B935EEBF292DEA27";
const char serial[] = "KT2611-000042";

// The badge's lines "kinetrace-badge: <- ..." for what it received.
QStringList received(VirtualBadge &badge)
{
    QStringList lines;
    for (const QString &line : badge.log().split(QLatin1Char('\n'))) {
        // The text is cut from the arrow on, so "kinetrace-badge: <- LOCK" becomes "<- LOCK" and
        // the tests compare without the badge's prefix.
        if (line.contains(QLatin1String(": <- ")))
            lines << line.mid(line.indexOf(QLatin1String("<- ")));
    }
    return lines;
}

// Sends a marker command of the test's own and waits until the badge logged
// it: whatever the program sent before is in the log by then.
QStringList receivedBeforeMarker(VirtualBadge &badge)
{
    RawTerminal terminal(badge.slavePath());
    terminal.write("MARKER\r\n");
    // When the marker does not come within 10 seconds the result is one line of explanation, not
    // an empty list: the caller compares with an empty list, so the case fails and shows the
    // reason.
    if (!QTest::qWaitFor([&] { return badge.log().contains(QLatin1String("MARKER")); }, 10000))
        return {QStringLiteral("marker never arrived")};
    QStringList lines = received(badge);
    // The marker is the last thing the badge got, so dropping the last line leaves what the
    // program itself sent.
    lines.removeLast();
    return lines;
}

QJsonObject jsonOf(const QByteArray &bytes)
{
    // Bytes that are no JSON object give an empty object, so malformed output fails at the first
    // value a check compares and not here.
    return QJsonDocument::fromJson(bytes).object();
}

// What a test case gets to check.
struct Context
{
    TestEnvironment &env;
    VirtualBadge &badge;
    Run run;
    QString recordsFile;
    // Where the badge writes its configuration on a save, so a missing file is the sign that
    // nothing was saved.
    QString savedConfig;
    std::unique_ptr<QProcess> fifoReader; // copies {fifo} to fifo.out
    QString fullDevice;                   // what {full} stood for
};

// Shows that an output path is still the node it was: a program that wrote a temporary file and
// renamed it over a FIFO would leave a regular file, and the type would be S_IFREG.
bool isNode(const QString &path, mode_t type)
{
    struct stat node
    {};
    return ::stat(QFile::encodeName(path).constData(), &node) == 0 && (node.st_mode & S_IFMT) == type;
}

// A character device that is always full: a node of our own when we may make
// one (a regression then replaces only it), else the system's.
QString fullDevice(const TestEnvironment &env)
{
    const QString own = env.filePath("full");
    // Major 1, minor 7 is the number of /dev/full on Linux. Making a device node needs privileges,
    // so an ordinary user's call fails and the last line decides.
    if (::mknod(QFile::encodeName(own).constData(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
        // A file system mounted without device support accepts the node but does not let it be
        // opened, so it is tried once, and removed when it is of no use.
        QFile probe(own);
        if (probe.open(QIODevice::WriteOnly))
            return own;
        QFile::remove(own);
    }
    // Root gets an empty string in place of the system's node, since a program that replaces its
    // output by renaming could put a plain file over /dev/full. The callers skip the test on an
    // empty string.
    return ::getuid() == 0 ? QString() : QStringLiteral("/dev/full");
}

// The badge's lines of set lines and saves: none when nothing was written.
QStringList writes(VirtualBadge &badge)
{
    // CONFIG? does not match, so a command that only read the configuration gives an empty list.
    // The pattern starts at the arrow because received has cut the prefix.
    return received(badge).filter(QRegularExpression("^<- (set |CONFIG:SAVE)"));
}
using Check = std::function<void(Context &)>;

// The badge's starting configuration: a known application key, to look for.
QByteArray startConfig()
{
    // Two keys are given. The others stay at the badge's own values, and several rows count on
    // those: MEAS:MAXDIST 150, MEAS:MAXTIME 60, MEAS:TIMEOUT 30, PERIPH:MOTOR 0 and PERIPH:BUZZER
    // 1.
    return QByteArray("{\"LORA:APPKEY\": \"") + appKey + "\", \"SYSTEM:SERIALID\": \"" + serial + "\"}";
}

// Holds the 17 keys config show prints. Several writable ones differ from the badge's start, such
// as MEAS:MAXTIME 75 against 60, so a save can be seen; the serial number KT-OTHER and the masked
// key stand among the read-only ones, which a save must pass over.
const char showProfile[] = R"({
    "BIST:ENABLE": 0, "LORA:APPEUI": "70F603FB6A85D885", "LORA:APPKEY": "********",
    "LORA:DEVEUI": "0004A30B001C8F21", "LORA:ENABLE": true, "LORA:LINKCHECK": false,
    "MEAS:MAXDIST": 150, "MEAS:MAXTIME": 75, "MEAS:PERIOD": 600, "MEAS:TIMEOUT": 45,
    "PERIPH:BUZZER": 0, "PERIPH:MOTOR": 1, "SENSOR:FWVERSION": "1.9.3", "SENSOR:TAGID": "169280498",
    "SYSTEM:FWVS": "2.4.1 rc2", "SYSTEM:SERIALID": "KT-OTHER", "SYSTEM:TIME": "2020-01-01T00:00:00"
})";

// config show --json as `mode`, then config apply of that output as the
// same mode: nothing changes, so nothing is written.
Check roundTrip(AccessMode mode, const QString &modeOption)
{
    // Captures by value: the returned check is called from mainPaths, long after the data
    // function's arguments are gone.
    return [mode, modeOption](Context &c) {
        QCOMPARE(c.run.code, 0);
        writeFile(c.env.filePath("shown.json"), c.run.out);
        const Run apply = runCli({"config", "apply", c.env.filePath("shown.json"), "--port",
                                  c.badge.slavePath(), "--mode", modeOption, "--password-stdin"},
                                 passwordLine(mode));
        QCOMPARE(apply.code, 0);
        // The note is the same in the three modes the rows use. The masked ******** has to be
        // skipped with the other read-only keys, or the mask would be written over the real key.
        QCOMPARE(apply.err,
                 QByteArray("kinetrace-cli: read-only, skipped: LORA:APPEUI, LORA:APPKEY, "
                            "LORA:DEVEUI, SENSOR:FWVERSION, SENSOR:TAGID, SYSTEM:FWVS, "
                            "SYSTEM:SERIALID, SYSTEM:TIME\n"
                            "kinetrace-cli: Nothing to change: the badge already has these values\n"));
        QCOMPARE(writes(c.badge), QStringList());
        QVERIFY(!QFile::exists(c.savedConfig));
    };
}

} // namespace

// Lets a QTest column hold a std::function, so each row carries its own check. The macro
// specialises a template of Qt's and has to stand outside the unnamed namespace, ahead of its use
// in addColumn<Check>.
Q_DECLARE_METATYPE(Check)

class TestCli : public QObject
{
    Q_OBJECT

private:
    // Starts a badge with 7 records and the known key and serial number,
    // lays out {badge}, {dir}, {fifo} (a FIFO with a reader) and {full} (a
    // full character device) in the arguments, runs the command.
    void runCase(const QStringList &arguments, const QByteArray &input, const QStringList &badgeOptions,
                 bool devicePortSetting, bool userDecimal, const QByteArray &profile, const Check &check)
    {
        TestEnvironment env;
        writeFile(env.filePath("start.json"), startConfig());
        if (!profile.isEmpty())
            writeFile(env.filePath("profile.json"), profile);
        Context context{
            env, *new VirtualBadge, {}, env.filePath("records.json"), env.filePath("saved.json"), {}, {}};
        // Takes over the badge the context refers to. Locals are destroyed in reverse, so on any
        // return the badge ends first, then the FIFO's reader in the context, then the environment
        // both work in.
        std::unique_ptr<VirtualBadge> owner(&context.badge);
        // Starts before the settings and arguments are made, because the port's path is known only
        // once the badge runs.
        QVERIFY(context.badge.start(badgeOptions + QStringList{"--count", "7", "--seed", "11",
                                                               "--dump-records", context.recordsFile,
                                                               "--config", env.filePath("start.json"),
                                                               "--config-out", context.savedConfig}));
        if (devicePortSetting)
            env.writeSettings("devicePort=" + context.badge.slavePath() + "\n");
        if (userDecimal) {
            // The per-user choice of decimal output, under its own organisation and application
            // name. QSettings writes its changes out at the latest when it is destroyed, so the
            // block ends before the command starts and reads them.
            QSettings store(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"));
            store.setValue(QStringLiteral("checkstate"), true);
        }
        if (arguments.join(' ').contains("{fifo}")) {
            const QString fifo = env.filePath("fifo");
            QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
            context.fifoReader = std::make_unique<QProcess>();
            context.fifoReader->setStandardOutputFile(env.filePath("fifo.out"));
            // cat waits in opening the FIFO until a writer comes and ends when the writer closes
            // it, so its end marks complete data in fifo.out.
            context.fifoReader->start("cat", {fifo});
            QVERIFY(context.fifoReader->waitForStarted(10000));
        }
        if (arguments.join(' ').contains("{full}")) {
            context.fullDevice = fullDevice(env);
            if (context.fullDevice.isEmpty())
                QSKIP("no full character device to write to");
        }
        QStringList args;
        QString stdoutFile;
        // Taken by value because QString::replace changes the string in place; "{dir}/out.csv"
        // turns into a path under env's directory.
        for (QString a : arguments) {
            // ">{full}": standard output into the full device.
            if (a == QLatin1String(">{full}")) {
                stdoutFile = context.fullDevice;
                continue;
            }
            args << a.replace("{badge}", context.badge.slavePath())
                        .replace("{dir}", env.dir())
                        .replace("{fifo}", env.filePath("fifo"))
                        .replace("{full}", context.fullDevice);
        }
        context.run = runCli(args, input, stdoutFile);
        // A failed comparison in the check returns from the check alone; the search for secrets
        // below still runs and reports for itself.
        check(context);

        // No secret anywhere: output, errors, files of the working directory.
        const QByteArray secrets[] = {appKey,
                                      TestSecrets::password(Administrator).toUtf8(),
                                      TestSecrets::password(SuperUser).toUtf8(),
                                      TestSecrets::password(EndUser).toUtf8(),
                                      TestSecrets::unlockPassphrase,
                                      TestSecrets::unlockKeyHex};
        // The passwords of all three modes are looked for, not just the one used, along with the
        // unlock passphrase and key from TestSecrets.
        for (const QByteArray &secret : secrets) {
            QVERIFY(!context.run.out.contains(secret));
            QVERIFY(!context.run.err.contains(secret));
            const QStringList files = QDir(env.dir()).entryList(QDir::Files);
            for (const QString &name : files) {
                // start.json has the application key because the test wrote it there. The nodes
                // fifo and full are left out since reading them is not reading a stored file; a
                // FIFO without a writer would hold the test up.
                if (name != QLatin1String("start.json") && name != QLatin1String("kinetrace.ini") &&
                    name != QLatin1String("fifo") && name != QLatin1String("full"))
                    QVERIFY2(!readFile(env.filePath(name)).contains(secret), qPrintable(name));
            }
        }
    }

private slots:
    void mainPaths_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("devicePortSetting");
        QTest::addColumn<bool>("userDecimal");
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<Check>("check");
        // Tail for the rows that run as administrator. --log is part of it so that the log file
        // lies in the case's folder, where runCase searches it for secrets.
        const QStringList admin{"--port",           "{badge}", "--mode",       "administrator",
                                "--password-stdin", "--log",   "{dir}/log.txt"};
        const QByteArray adminPassword = passwordLine(Administrator);

        // No --port is given, so the port can come into the list from the setting alone; no
        // password either, as listing needs no access to the badge.
        QTest::newRow("ports: the devicePort setting")
            << QStringList{"ports", "--json"} << QByteArray() << true << false << QByteArray()
            << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   QCOMPARE(jsonOf(c.run.out).value("devicePort").toString(), c.badge.slavePath());
                   // The test machine may have ports of its own, so the wanted row is taken from
                   // the end of the list and not by a fixed index.
                   const QJsonObject row = jsonOf(c.run.out).value("ports").toArray().last().toObject();
                   QCOMPARE(row.value("port").toString(), c.badge.slavePath());
                   QCOMPARE(row.value("source").toString(), QString("devicePort"));
                   QCOMPARE(row.value("openable").toBool(), true);
                   // The port is tried for being openable, yet no command is sent to the badge,
                   // not even a probe.
                   QCOMPARE(received(c.badge), QStringList());
               });
        QTest::newRow("ports: a --port that does not exist")
            << QStringList{"ports", "--port", "{dir}/no-such-port"} << QByteArray() << false << false
            << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 3);
                   // The tab-separated line has the port, where it came from, three fields without
                   // a value and the state. endsWith leaves room for the machine's own ports
                   // before it.
                   QVERIFY2(c.run.out.endsWith("/no-such-port\t--port\t-\t-\t-\tmissing\n"), c.run.out);
                   QVERIFY(c.run.err.endsWith("/no-such-port\" does not exist.\n"));
               });
        QTest::newRow("download: a file, decimal")
            << (QStringList{"download", "-o", "{dir}/out.csv", "--decimal"} + admin) << adminPassword << false
            << false << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   // Compared with the window's export, built from the records the badge dumped,
                   // so the two ways to a CSV must agree byte for byte.
                   QCOMPARE(readFile(c.env.filePath("out.csv")), windowExport(c.recordsFile, true));
                   QVERIFY(c.run.out.isEmpty());
                   QCOMPARE(c.run.err, QByteArray("kinetrace-cli: 7 records\n"));
                   QVERIFY(c.env.readLog().contains("Records count:  7"));
               });
        QTest::newRow("download: into a FIFO with a reader, --json")
            << (QStringList{"download", "-o", "{fifo}", "--json"} + admin) << adminPassword << false << false
            << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   // Waits for the reader to reach the end of the data, as fifo.out may be
                   // incomplete while cat still runs.
                   QVERIFY(c.fifoReader->waitForFinished(10000));
                   QCOMPARE(readFile(c.env.filePath("fifo.out")), windowExport(c.recordsFile, false));
                   QVERIFY(isNode(c.env.filePath("fifo"), S_IFIFO));
                   const QJsonObject out = jsonOf(c.run.out);
                   QCOMPARE(out.value("records").toInt(), 7);
                   QCOMPARE(out.value("file").toString(), c.env.filePath("fifo"));
               });
        QTest::newRow("download: a full character device")
            << (QStringList{"download", "-o", "{full}"} + admin) << adminPassword << false << false
            << QByteArray() << Check([](Context &c) {
                   // Such a device opens like any other and fails at the write with ENOSPC, so the
                   // loss comes to light after the download. Code 7 tells of output that was not
                   // written.
                   QCOMPARE(c.run.code, 7);
                   QCOMPARE(c.run.err, QByteArray("kinetrace-cli: The records were not saved to \"") +
                                           c.fullDevice.toLocal8Bit() + "\": No space left on device\n");
                   QVERIFY(isNode(c.fullDevice, S_IFCHR));
                   QCOMPARE(received(c.badge).last(), QString("<- LOCK"));
               });
        // Port and number format both come from stored settings here: no --port, no --decimal. The
        // CSV goes to standard output, which is why the count must be on standard error and
        // nowhere else.
        QTest::newRow("download: standard output, per-user choice, devicePort")
            << QStringList{"download", "--mode", "end-user", "--password-stdin"} << passwordLine(EndUser)
            << true << true << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   QCOMPARE(c.run.out, windowExport(c.recordsFile, true));
                   QCOMPARE(c.run.err, QByteArray("kinetrace-cli: 7 records\n"));
                   // Diagnostics only with --log.
                   QVERIFY(!QFile::exists(c.env.filePath("log.txt")));
               });
        QTest::newRow("download: --hex over the per-user choice")
            << QStringList{"download", "--hex",      "--port",          "{badge}",
                           "--mode",   "super-user", "--password-stdin"}
            << passwordLine(SuperUser) << false << true << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   QCOMPARE(c.run.out, windowExport(c.recordsFile, false));
               });
        QTest::newRow("config show --json")
            << (QStringList{"config", "show", "--json"} + admin) << adminPassword << false << false
            << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   const QJsonObject shown = jsonOf(c.run.out);
                   QCOMPARE(shown.size(), 17);
                   QCOMPARE(shown.value("SYSTEM:SERIALID").toString(), QString(serial));
                   QCOMPARE(shown.value("SYSTEM:FWVS").toString(), QString("2.4.1 rc2"));
                   // Typed as a profile takes them back.
                   QCOMPARE(shown.value("MEAS:MAXDIST"), QJsonValue(150));
                   // QJsonValue compares the type as well, so the string "1" would fail. This flag
                   // is shown as a number, although a profile may also give true for one.
                   QCOMPARE(shown.value("PERIPH:BUZZER"), QJsonValue(1));
                   QCOMPARE(shown.value("LORA:APPKEY").toString(), QString("********"));
                   QVERIFY(c.run.err.isEmpty());
               });
        // Output that is lost is no success, whichever command lost it.
        for (const QStringList &command :
             {QStringList{"config", "show"} + admin, QStringList{"config", "show", "--json"} + admin,
              QStringList{"ports", "--port", "{badge}"}})
            QTest::newRow(qPrintable(command.mid(0, 3).join(' ') + " into a full device"))
                << (command + QStringList{">{full}"}) << adminPassword << false << false << QByteArray()
                << Check([](Context &c) {
                       // The command itself worked and only its output got lost, which a script
                       // must be able to tell from success; the ports row shows that this holds
                       // without a badge being unlocked.
                       QCOMPARE(c.run.code, 7);
                       QCOMPARE(c.run.err,
                                QByteArray("kinetrace-cli: cannot write to standard output: No space left on "
                                           "device\n"));
                   });
        QTest::newRow("download --json without a terminal: progress as JSON lines")
            << (QStringList{"download", "-o", "{dir}/out.csv", "--json"} + admin) << adminPassword << false
            << false << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   // Trimming first drops the last newline, so split leaves no empty piece that
                   // would be taken for the final line.
                   QList<QByteArray> lines = c.run.err.trimmed().split('\n');
                   QCOMPARE(lines.takeLast(), QByteArray("kinetrace-cli: 7 records"));
                   QVERIFY(!lines.isEmpty());
                   qint64 bytes = 0;
                   for (const QByteArray &line : lines) {
                       const QJsonObject update = jsonOf(line);
                       // QJsonObject returns its keys sorted, hence this order; a further key in a
                       // progress line would fail.
                       QCOMPARE(update.keys(), (QStringList{"bytes", "records"}));
                       // The byte count may stand still between two lines but may not fall.
                       QVERIFY(update.value("bytes").toDouble() >= bytes);
                       bytes = qint64(update.value("bytes").toDouble());
                   }
                   QVERIFY(bytes > 0);
                   QCOMPARE(jsonOf(lines.last()).value("records").toInt(), 7);
               });
        for (const QString &verbose :
             {QStringLiteral("--log=-"), QStringLiteral("-v"), QStringLiteral("--verbose")})
            QTest::newRow(qPrintable("download " + verbose + ": the log lines on standard error"))
                << QStringList{"download", "-o",       "{dir}/out.csv",    "--port", "{badge}",
                               "--mode",   "end-user", "--password-stdin", verbose}
                << passwordLine(EndUser) << false << false << QByteArray() << Check([](Context &c) {
                       QCOMPARE(c.run.code, 0);
                       QVERIFY2(c.run.err.contains("Records count:  7\n"), c.run.err);
                       QVERIFY(c.run.err.contains("kinetrace-cli: 7 records\n"));
                       // "-" must be read as standard error and not as a file name, so no file
                       // called - may turn up in the case's folder or in the test's own.
                       QVERIFY(!QFile::exists(c.env.filePath("-")));
                       QVERIFY(!QFile::exists("-"));
                   });
        QTest::newRow("-V: the version")
            << QStringList{"-V"} << QByteArray() << false << false << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   QVERIFY(c.run.out.startsWith("kinetrace-cli "));
                   QCOMPARE(received(c.badge), QStringList());
               });
        QTest::newRow("config set --dry-run --json: changed, as the real run says")
            << (QStringList{"config", "set", "--dry-run", "--json", "MEAS:MAXDIST=500"} + admin)
            << adminPassword << false << false << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   const QJsonObject out = jsonOf(c.run.out);
                   // A dry run reports what the real run would: 150 would become 500, so changed
                   // is true even though nothing is written.
                   QCOMPARE(out.value("changed"), QJsonValue(true));
                   QVERIFY(!out.contains("changes"));
                   QCOMPARE(writes(c.badge), QStringList());
               });
        QTest::newRow("config show") << QStringList{"config", "show",     "--port",          "{badge}",
                                                    "--mode", "end-user", "--password-stdin"}
                                     << passwordLine(EndUser) << false << false << QByteArray()
                                     << Check([](Context &c) {
                                            QCOMPARE(c.run.code, 0);
                                            const QList<QByteArray> lines = c.run.out.split('\n');
                                            // 17 lines, one for each key, and the empty piece
                                            // after the last newline.
                                            QCOMPARE(lines.size(), 18);
                                            QVERIFY(lines.contains(QByteArray("SYSTEM:SERIALID=") + serial));
                                            QVERIFY(lines.contains("LORA:APPKEY=********"));
                                            QVERIFY(lines.contains("MEAS:TIMEOUT=30"));
                                        });
        QTest::newRow("config set")
            << (QStringList{"config", "set", "MEAS:MAXDIST=500", "PERIPH:MOTOR=1"} + admin) << adminPassword
            << false << false << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   QCOMPARE(c.run.err, QByteArray("kinetrace-cli: Done\n"));
                   const QJsonObject saved = jsonOf(readFile(c.savedConfig));
                   QCOMPARE(saved.value("MEAS:MAXDIST").toString(), QString("500"));
                   QCOMPARE(saved.value("PERIPH:MOTOR").toString(), QString("1"));
                   QCOMPARE(saved.value("MEAS:MAXTIME").toString(), QString("60"));
                   // The clock as the dashboard writes it: the computer's time.
                   const QDateTime clock =
                       QDateTime::fromString(saved.value("SYSTEM:TIME").toString(), Qt::ISODate);
                   // A minute is allowed for, since the clock is written during the run and
                   // compared after it.
                   QVERIFY(qAbs(clock.secsTo(QDateTime::currentDateTime())) < 60);
                   // Read, the set lines in the dashboard's order, save, read back.
                   const QStringList wire = received(c.badge);
                   const QStringList expected{"<- probe", "<- UNLOCK: passphrase good, unlocked",
                                              "<- CONFIG?"};
                   QCOMPARE(wire.mid(0, 3), expected);
                   // indexOf gives the position of the line that matches as a whole. MEAS:MAXDIST
                   // comes first on the command line but later on the wire, so the order is the
                   // program's own and not that of the arguments.
                   QVERIFY(wire.indexOf(QRegularExpression("<- set MEAS:MAXDIST 500")) >
                           wire.indexOf(QRegularExpression("<- set PERIPH:MOTOR 1")));
                   // The second CONFIG? comes after the save and reads back what the badge took;
                   // only then is the badge locked.
                   QCOMPARE(wire.mid(wire.size() - 3),
                            (QStringList{"<- CONFIG:SAVE", "<- CONFIG?", "<- LOCK"}));
               });
        QTest::newRow("config set by the end user: the check boxes")
            << QStringList{"config",  "set",    "PERIPH:BUZZER=0", "--port",
                           "{badge}", "--mode", "end-user",        "--password-stdin"}
            << passwordLine(EndUser) << false << false << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   QCOMPARE(jsonOf(readFile(c.savedConfig)).value("PERIPH:BUZZER").toString(), QString("0"));
               });
        QTest::newRow("config apply: a profile as config show writes it")
            << (QStringList{"config", "apply", "{dir}/profile.json"} + admin) << adminPassword << false
            << false << QByteArray(showProfile) << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   // One note for all the keys no save writes.
                   QVERIFY(c.run.err.startsWith("kinetrace-cli: read-only, skipped: LORA:APPEUI, "
                                                "LORA:APPKEY, LORA:DEVEUI, SENSOR:FWVERSION, SENSOR:TAGID, "
                                                "SYSTEM:FWVS, SYSTEM:SERIALID, SYSTEM:TIME\n"));
                   // The note on the skipped keys and Done, which leaves no room for a line per
                   // key.
                   QCOMPARE(c.run.err.count('\n'), 2);
                   const QJsonObject saved = jsonOf(readFile(c.savedConfig));
                   QCOMPARE(saved.value("MEAS:TIMEOUT").toString(), QString("45"));
                   QCOMPARE(saved.value("MEAS:MAXTIME").toString(), QString("75"));
                   QCOMPARE(saved.value("MEAS:PERIOD").toString(), QString("600"));
                   QCOMPARE(saved.value("LORA:LINKCHECK").toString(), QString("0"));
                   QCOMPARE(saved.value("SYSTEM:SERIALID").toString(), QString(serial));
                   QVERIFY(c.run.err.endsWith("kinetrace-cli: Done\n"));
               });
        QTest::newRow("show then apply: Administrator")
            << (QStringList{"config", "show", "--json"} + admin) << adminPassword << false << false
            << QByteArray() << roundTrip(Administrator, "administrator");
        QTest::newRow("show then apply: Super user")
            << QStringList{"config",  "show",   "--json",     "--port",
                           "{badge}", "--mode", "super-user", "--password-stdin"}
            << passwordLine(SuperUser) << false << false << QByteArray()
            << roundTrip(SuperUser, "super-user");
        QTest::newRow("show then apply: End User")
            << QStringList{"config",  "show",   "--json",   "--port",
                           "{badge}", "--mode", "end-user", "--password-stdin"}
            << passwordLine(EndUser) << false << false << QByteArray() << roundTrip(EndUser, "end-user");
        QTest::newRow("config apply {}: nothing written")
            << (QStringList{"config", "apply", "{dir}/profile.json"} + admin) << adminPassword << false
            << false << QByteArray("{}") << Check([](Context &c) {
                   // An empty object is a valid profile and no error, hence code 0. The run still
                   // unlocks the badge, so it has to end with a LOCK.
                   QCOMPARE(c.run.code, 0);
                   QCOMPARE(
                       c.run.err,
                       QByteArray("kinetrace-cli: Nothing to change: the badge already has these values\n"));
                   QCOMPARE(writes(c.badge), QStringList());
                   QCOMPARE(received(c.badge).last(), QString("<- LOCK"));
               });
        QTest::newRow("config apply --dry-run: the changes shown, nothing sent")
            << (QStringList{"config", "apply", "--dry-run", "{dir}/profile.json"} + admin) << adminPassword
            << false << false
            << QByteArray(R"({"MEAS:MAXDIST": 500, "PERIPH:MOTOR": true, "MEAS:TIMEOUT": 30})")
            << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   // The whole output is matched, in the profile's own order: PERIPH:MOTOR comes
                   // before MEAS:TIMEOUT, which a sorted JSON object would turn round. true is
                   // shown as 1, a value equal to the badge's is marked unchanged, and [\d:]{8}
                   // takes a time such as 12:34:56.
                   QVERIFY2(QRegularExpression(
                                QRegularExpression::anchoredPattern("MEAS:MAXDIST 150 -> 500\nPERIPH:MOTOR 0 "
                                                                    "-> 1\nMEAS:TIMEOUT 30 \\(unchanged\\)\n"
                                                                    "SYSTEM:TIME set to the computer's clock "
                                                                    "\\(\\d{4}-\\d\\d-\\d\\dT[\\d:]{8}\\)\n"))
                                .match(QString::fromUtf8(c.run.out))
                                .hasMatch(),
                            c.run.out);
                   QCOMPARE(writes(c.badge), QStringList());
                   QVERIFY(!QFile::exists(c.savedConfig));
               });
        // Both parts share standard input. The password reader must stop at the first newline, or
        // the start of the JSON would be lost.
        QTest::newRow("config apply -: the password line, then the profile")
            << (QStringList{"config", "apply", "-"} + admin) << (adminPassword + R"({"MEAS:MAXDIST": 321})")
            << false << false << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   QCOMPARE(c.run.err, QByteArray("kinetrace-cli: Done\n"));
                   QCOMPARE(jsonOf(readFile(c.savedConfig)).value("MEAS:MAXDIST").toString(), QString("321"));
               });
    }

    void mainPaths()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(bool, devicePortSetting);
        QFETCH(bool, userDecimal);
        QFETCH(QByteArray, profile);
        QFETCH(Check, check);
        runCase(arguments, input, {}, devicePortSetting, userDecimal, profile, check);
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("badgeOptions");
        QTest::addColumn<QByteArray>("profile");
        // 2 is for arguments, values and profiles, 3 for the port, 4 for a refused unlock, 5 for a
        // badge that does not answer, 6 for a wrong password or a mode without the right, 7 for
        // output, 8 for a value the badge refused.
        QTest::addColumn<int>("code");
        // badInput puts the program's prefix and a newline around it and matches the whole of
        // standard error, so characters such as + and . need a backslash.
        QTest::addColumn<QString>("message"); // a regular expression for the whole line
        // True where the refusal must come before the connection; false where the badge has to
        // answer, or fail to, for the error to arise.
        QTest::addColumn<bool>("sentNothing");
        const QStringList admin{"--port", "{badge}", "--mode", "administrator", "--password-stdin"};
        const QByteArray adminPassword = passwordLine(Administrator);

        // The first assignment is valid. One bad key refuses the command as a whole, so
        // MEAS:MAXDIST is not sent either.
        QTest::newRow("unknown key") << (QStringList{"config", "set", "MEAS:MAXDIST=100", "MEAS:SPEED=3"} +
                                         admin)
                                     << adminPassword << QStringList() << QByteArray() << 2
                                     << "unknown key \"MEAS:SPEED\"" << true;
        QTest::newRow("value out of range")
            << (QStringList{"config", "set", "MEAS:MAXDIST=2001"} + admin) << adminPassword << QStringList()
            << QByteArray() << 2 << "MEAS:MAXDIST=2001: the value must be a number from 1 to 2000" << true;
        // Judged as the dashboard's field writes the value back, and as the
        // read-back judges the badge's.
        QTest::newRow("a sign the field never writes")
            << (QStringList{"config", "set", "MEAS:TIMEOUT=+5"} + admin) << adminPassword << QStringList()
            << QByteArray() << 2 << "MEAS:TIMEOUT=\\+5: the value must be a number from 1 to 255" << true;
        // On the command line a flag is 0 or 1; a word such as yes is not translated.
        QTest::newRow("not a flag") << (QStringList{"config", "set", "PERIPH:BUZZER=yes"} + admin)
                                    << adminPassword << QStringList() << QByteArray() << 2
                                    << "PERIPH:BUZZER=yes: the value must be 0 or 1" << true;
        // Naming a read-only key in config set is an error, whereas config apply skips such keys
        // with a note, because the output of config show contains them.
        QTest::newRow("read-only key set")
            << (QStringList{"config", "set", "SYSTEM:SERIALID=X"} + admin) << adminPassword << QStringList()
            << QByteArray() << 2 << "SYSTEM:SERIALID is read-only" << true;
        // The comma before the closing brace is not allowed in JSON. The offset is matched by any
        // number, as the parser decides where it points.
        QTest::newRow("malformed JSON")
            << (QStringList{"config", "apply", "{dir}/profile.json"} + admin) << adminPassword
            << QStringList() << QByteArray("{\"MEAS:MAXDIST\": \"5\",}") << 2
            << ".*/profile.json: malformed JSON at offset \\d+: .+" << true;
        QTest::newRow("profile value out of range")
            << (QStringList{"config", "apply", "{dir}/profile.json"} + admin) << adminPassword
            << QStringList() << QByteArray("{\"MEAS:TIMEOUT\": 256}") << 2
            << "MEAS:TIMEOUT=256: the value must be a number from 1 to 255" << true;
        // 1e20 fits neither an int nor a 64-bit integer, so the limit has to be applied to the
        // number as given, and the message repeats it as 1e+20.
        QTest::newRow("profile: a number past any field")
            << (QStringList{"config", "apply", "{dir}/profile.json"} + admin) << adminPassword
            << QStringList() << QByteArray(R"({"MEAS:TIMEOUT": 1e20})") << 2
            << "MEAS:TIMEOUT=1e\\+20: the value must be a number from 1 to 255" << true;
        // true is accepted for a flag, as in the dry-run row of mainPaths, but is not read as 1
        // for a number.
        QTest::newRow("profile: true for a number")
            << (QStringList{"config", "apply", "{dir}/profile.json"} + admin) << adminPassword
            << QStringList() << QByteArray(R"({"MEAS:MAXDIST": true})") << 2
            << ".*/profile.json: MEAS:MAXDIST takes a JSON number, not true" << true;
        QTest::newRow("profile: a key given twice")
            << (QStringList{"config", "apply", "{dir}/profile.json"} + admin) << adminPassword
            << QStringList()
            << QByteArray(R"({"MEAS:MAXDIST": 100, "PERIPH:MOTOR": 1, "MEAS:\u004dAXDIST": 200})") << 2
            << ".*/profile.json: the key MEAS:MAXDIST is given twice" << true;
        // MEAS:MAXDIST equals the badge's 150 and passes; BIST:ENABLE differs. Whether a profile
        // changes something is known only after the badge has been read, so this refusal comes
        // with the connection open.
        QTest::newRow("profile changes what the mode may not")
            << QStringList{"config",  "apply",  "{dir}/profile.json", "--port",
                           "{badge}", "--mode", "super-user",         "--password-stdin"}
            << passwordLine(SuperUser) << QStringList()
            << QByteArray(R"({"MEAS:MAXDIST": 150, "BIST:ENABLE": 1})") << 6
            << "BIST:ENABLE may not be changed in Super user mode \\(the badge has 0, the profile 1\\)"
            << false;
        QTest::newRow("wrong password")
            << (QStringList{"download"} + admin) << QByteArray("quillfern \n") << QStringList()
            << QByteArray() << 6 << "Invalid administrator password" << true;
        // config set names its keys outright, so unlike with a profile the mode can be judged
        // without asking the badge.
        QTest::newRow("end user asks config set")
            << QStringList{"config",  "set",    "MEAS:MAXDIST=500", "--port",
                           "{badge}", "--mode", "end-user",         "--password-stdin"}
            << passwordLine(EndUser) << QStringList() << QByteArray() << 6
            << "MEAS:MAXDIST may not be changed in End User mode" << true;
        QTest::newRow("super user asks for the product configuration")
            << QStringList{"config",  "set",    "BIST:ENABLE=1", "--port",
                           "{badge}", "--mode", "super-user",    "--password-stdin"}
            << passwordLine(SuperUser) << QStringList() << QByteArray() << 6
            << "BIST:ENABLE may not be changed in Super user mode" << true;
        // The output path is tried first: records that could not be saved are not fetched.
        QTest::newRow("unwritable output")
            << (QStringList{"download", "-o", "{dir}/missing/out.csv"} + admin) << adminPassword
            << QStringList() << QByteArray() << 7 << "cannot write \".*/missing/out.csv\": .+" << true;
        QTest::newRow("no such port") << QStringList{"download", "--port",        "{dir}/no-such-port",
                                                     "--mode",   "administrator", "--password-stdin"}
                                      << adminPassword << QStringList() << QByteArray() << 3
                                      << "The port \".*/no-such-port\" does not exist\\." << true;
        QTest::newRow("not a serial port")
            << QStringList{"config", "show",          "--port",          "{dir}/other.ini",
                           "--mode", "administrator", "--password-stdin"}
            << adminPassword << QStringList() << QByteArray() << 3
            << "\".*/other.ini\" is not a serial port\\." << true;
        QTest::newRow("not a serial port: a folder")
            << QStringList{"download", "--port", "{dir}", "--mode", "administrator", "--password-stdin"}
            << adminPassword << QStringList() << QByteArray() << 3 << "\".*\" is not a serial port\\."
            << true;
        QTest::newRow("a key given twice")
            << (QStringList{"config", "set", "MEAS:PERIOD=600", "MEAS:PERIOD=700"} + admin) << adminPassword
            << QStringList() << QByteArray() << 2 << "the key MEAS:PERIOD is given twice" << true;
        QTest::newRow("a key given twice, the same value")
            << (QStringList{"config", "set", "MEAS:PERIOD=600", "MEAS:PERIOD=600"} + admin) << adminPassword
            << QStringList() << QByteArray() << 2 << "the key MEAS:PERIOD is given twice" << true;
        QTest::newRow("--timeout 0")
            << (QStringList{"download", "--timeout", "0"} + admin) << adminPassword << QStringList()
            << QByteArray() << 2
            << "--timeout needs a whole number of seconds from 1 to 3600 \\(see --help\\)" << true;
        QTest::newRow("--verbose and --log FILE")
            << (QStringList{"download", "-v", "--log", "{dir}/log.txt"} + admin) << adminPassword
            << QStringList() << QByteArray() << 2
            << "--verbose and --log FILE exclude each other \\(--log - is --verbose\\) \\(see --help\\)"
            << true;
        // The badge takes the unlock and then says nothing. The short limit must lead to the same
        // message as the row for the silent badge without --timeout.
        QTest::newRow("--timeout 1: silence after the unlock")
            << (QStringList{"download", "--timeout", "1"} + admin) << adminPassword
            << QStringList{"--silent-after-unlock"} << QByteArray() << 5 << "The badge did not answer\\."
            << false;
        QTest::newRow("missing --mode")
            << QStringList{"download", "--port", "{badge}"} << QByteArray() << QStringList() << QByteArray()
            << 2 << "--mode is needed: administrator, super-user or end-user" << true;
        // The unlock succeeds and the badge turns down the set line. The message says that nothing
        // was saved, which badInput checks by the missing saved.json.
        QTest::newRow("setting refused by the badge")
            << (QStringList{"config", "set", "MEAS:MAXDIST=500"} + admin) << adminPassword
            << QStringList{"--refuse-key", "MEAS:MAXDIST"} << QByteArray() << 8
            << "The badge refused the value \"500\" for MEAS:MAXDIST\\. The configuration was not saved\\."
            << false;
        QTest::newRow("badge silent after the unlock")
            << (QStringList{"download"} + admin) << adminPassword << QStringList{"--silent-after-unlock"}
            << QByteArray() << 5 << "The badge did not answer\\." << false;
        QTest::newRow("unlock refused") << (QStringList{"download"} + admin) << adminPassword
                                        << QStringList{"--settings", "{dir}/other.ini"} << QByteArray() << 4
                                        << "The badge refused the unlock\\." << false;
        QTest::newRow("nothing but !CMD ERRER to the unlock")
            << (QStringList{"download"} + admin) << adminPassword << QStringList{"--errer", "1000000"}
            << QByteArray() << 4 << "The badge refused the unlock\\." << false;
        // A badge that hangs up counts as a port that is gone, code 3, not as a badge that is
        // silent, code 5.
        QTest::newRow("badge gone during the unlock")
            << (QStringList{"download"} + admin) << adminPassword << QStringList{"--hangup-on", "UNLOCK"}
            << QByteArray() << 3 << "The badge went away \\(unplugged or hung up\\)\\." << false;
    }

    void badInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QStringList, badgeOptions);
        QFETCH(QByteArray, profile);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(bool, sentNothing);

        TestEnvironment env;
        // A badge with another passphrase refuses the unlock.
        writeFile(env.filePath("other.ini"), QByteArray("[General]\nunlockKey=") + TestSecrets::unlockKeyHex +
                                                 "\nunlockPassphrase=notthepassword!!\n");
        if (!profile.isEmpty())
            writeFile(env.filePath("profile.json"), profile);
        QStringList options;
        for (QString o : badgeOptions)
            options << o.replace("{dir}", env.dir());
        VirtualBadge badge;
        QVERIFY(
            badge.start(options + QStringList{"--count", "3", "--config-out", env.filePath("saved.json")}));
        QStringList args;
        for (QString a : arguments)
            args << a.replace("{badge}", badge.slavePath()).replace("{dir}", env.dir());

        const Run run = runCli(args, input);
        QCOMPARE(run.code, code);
        QVERIFY(run.out.isEmpty());
        // Anchored at both ends: a second line, or a stray warning, fails the case as much as a
        // wrong text.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern("kinetrace-cli: " + message + "\n"))
                     .match(QString::fromLocal8Bit(run.err))
                     .hasMatch(),
                 run.err.constData());
        QVERIFY(!QFile::exists(env.filePath("saved.json")));
        // The badge must still be running here, since the marker has to pass through its port to
        // show that nothing came before it.
        if (sentNothing)
            QCOMPARE(receivedBeforeMarker(badge), QStringList());
        QVERIFY(!run.err.contains(TestSecrets::password(Administrator).toUtf8()));
    }

    // Two badges in a row on one path, into a dated folder that does not
    // exist yet: the first's file named by its serial number made safe, the
    // second, which keeps its serial number to itself, by its own tag id;
    // each the window's export of its records. Ctrl+C then ends the watch
    // with nothing half written.
    void watchTwoBadges()
    {
        TestEnvironment env;
        // Neither the port nor the folder is there when the watch starts, and the folder's parent
        // is missing too.
        const QString link = env.filePath("badge-port"), out = env.filePath("drawer/2026-12-17");
        // null in the configuration makes a badge that does not give its serial number.
        writeFile(env.filePath("no-serial.json"), R"({"SYSTEM:SERIALID": null})");
        QProcess watch;
        watch.start(cli(), {"watch", "--dir", out, "--port", link, "--mode", "super-user", "--password-stdin",
                            "--log", env.filePath("log.txt")});
        QVERIFY(watch.waitForStarted(10000));
        watch.write(passwordLine(SuperUser));
        watch.closeWriteChannel();
        // The watch logs this once when it starts to wait and again after each badge has left, so
        // the count tells how far it has come.
        auto waiting = [&] { return env.readLog().count(QLatin1String("Waiting for a badge")); };
        QTRY_COMPARE_WITH_TIMEOUT(waiting(), 1, 30000);
        QVERIFY(QFileInfo(out).isDir());

        QByteArray lines;
        const QStringList badgeOptions[] = {{"--serial", "../KT/A-0001"},
                                            {"--config", env.filePath("no-serial.json")}};
        for (int i = 0; i < 2; ++i) {
            VirtualBadge badge;
            const QString records = env.filePath(QStringLiteral("records%1.json").arg(i));
            // Count and seed differ, 4 and 5 for the first badge, 5 and 6 for the second, so the
            // two record sets are not taken for one another.
            QVERIFY(badge.start(badgeOptions[i] +
                                QStringList{"--link", link, "--count", QString::number(4 + i), "--seed",
                                            QString::number(i + 5), "--dump-records", records}));
            // Output is gathered over both rounds because each read empties the pipe. The count
            // must be exactly i + 1: one line per badge, and a line too many lets the wait run
            // out.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    lines += watch.readAllStandardOutput();
                    return lines.count('\n') == i + 1;
                },
                30000));
            const QList<QByteArray> fields = lines.split('\n').at(i).split('\t');
            QCOMPARE(fields.size(), 3);
            QCOMPARE(fields.at(1), QByteArray::number(4 + i));
            QList<BadgeRecord> served;
            QString error;
            QVERIFY(BadgeRecords::load(records, &served, &error));
            RecordList first;
            // The tag id is taken from the first record with the reference decoder, so it does not
            // depend on the program's own parsing.
            QVERIFY(FlashOracle::record(served.first().bytes(), &first));
            // Eight hexadecimal digits with zeros in front, and toUpper raises the x too: 0xa1b2c
            // becomes 0X000A1B2C.
            const QString tag =
                QStringLiteral("0X%1").arg(first.first().myTagId, 8, 16, QLatin1Char('0')).toUpper();
            // The line shows the serial number as it is, the file name a cleaned one: the leading
            // dot and both slashes become underscores and the second dot stays, which gives
            // _._KT_A-0001.
            const QString label = i == 0 ? "../KT/A-0001" : "tag " + tag + " (no serial number)";
            const QString expectedName = i == 0 ? "_._KT_A-0001" : "tag-" + tag;
            QCOMPARE(QString::fromLocal8Bit(fields.at(0)), label);
            const QString file = QString::fromLocal8Bit(fields.at(2));
            // The file name ends in a date of eight digits and a time of six; escape keeps dots in
            // the folder's path from matching any character.
            QVERIFY2(QRegularExpression(
                         QRegularExpression::anchoredPattern(
                             QRegularExpression::escape(out + "/" + expectedName) + "-\\d{8}-\\d{6}\\.csv"))
                         .match(file)
                         .hasMatch(),
                     qPrintable(file));
            QCOMPARE(readFile(file), windowExport(records, false));
            // Unplugged: the watch sees it leave before the next one comes.
            badge.stop();
            // After the first badge the second waiting line must come, after the second badge the
            // third. Starting the next badge sooner could let the watch miss the change.
            QTRY_COMPARE_WITH_TIMEOUT(waiting(), i + 2, 30000);
        }

        ::kill(pid_t(watch.processId()), SIGINT);
        QVERIFY(watch.waitForFinished(15000));
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        // Ctrl+C while no badge is under way is the normal way to end a watch, so the status is 0.
        QCOMPARE(watch.exitCode(), 0);
        // Hidden files are counted too, since a half-written file might have a name that starts
        // with a dot.
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 2);
        QVERIFY(watch.readAllStandardError().isEmpty());
    }

    // On a terminal the progress line tells the bytes as they arrive, then
    // the records as they are decoded, their numbers grouped as the locale
    // groups them, up to all of them.
    void progressOnATerminal()
    {
        TestEnvironment env;
        VirtualBadge badge;
        QVERIFY(badge.start({"--count", "3000"}));
        PtyPair terminal;
        QVERIFY(terminal.isValid());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL would override LC_NUMERIC, and with it the grouping this test expects.
        environment.remove("LC_ALL");
        environment.insert("LC_NUMERIC", "en_US.UTF-8");
        process.setProcessEnvironment(environment);
        // Only standard error is the terminal; the progress must depend on that and not on
        // standard output, which stays a pipe.
        process.setStandardErrorFile(terminal.slavePath());
        process.start(cli(), {"download", "-o", env.filePath("out.csv"), "--port", badge.slavePath(),
                              "--mode", "administrator", "--password-stdin"});
        QVERIFY(process.waitForStarted(10000));
        process.write(passwordLine(Administrator));
        process.closeWriteChannel();
        // The terminal is read while the program runs. Waiting for its end first could block it
        // once the terminal's buffer is full.
        const QByteArray shown = terminal.readUntilContains("Decoding 3,000 of 3,000 records", 60000);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const int received = shown.indexOf("\rReceived ");
        const int decoding = shown.indexOf("\rDecoding ");
        // The first decoding update lies behind the last receiving one: the two phases do not mix.
        // An index of -1 would mean that a phase was not shown.
        QVERIFY2(received >= 0 && decoding > shown.lastIndexOf("\rReceived "), shown.constData());
        QVERIFY(shown.count("\rDecoding ") >= 2);
    }

    // A command ended before its end: by Ctrl+C at the password prompt (on a
    // terminal), by SIGINT or SIGTERM during a download, by the reader of its
    // standard output leaving. The terminal has its echo back, a badge that
    // was unlocked is locked, no file is left, and nothing is said about a
    // closed pipe.
    void endedEarly_data()
    {
        QTest::addColumn<QString>("how"); // "prompt", "unlock", "download", "pipe"
        // Sent by the test, except in the pipe row, where the system raises it.
        QTest::addColumn<int>("signal");
        // 130 and 143 are 128 plus the signal's number, 2 for SIGINT and 15 for SIGTERM: the
        // program caught the signal and ended by itself. At the prompt and at the closed pipe it
        // dies of the signal.
        QTest::addColumn<int>("code"); // -1: ended by the signal itself

        QTest::newRow("Ctrl+C at the password prompt") << "prompt" << int(SIGINT) << -1;
        QTest::newRow("SIGTERM at the password prompt") << "prompt" << int(SIGTERM) << -1;
        // UNLOCK is on the wire and the badge may have taken it: it is locked.
        QTest::newRow("Ctrl+C during a slow unlock") << "unlock" << int(SIGINT) << 130;
        QTest::newRow("SIGTERM during a slow unlock") << "unlock" << int(SIGTERM) << 143;
        QTest::newRow("Ctrl+C during a download") << "download" << int(SIGINT) << 130;
        QTest::newRow("SIGTERM during a download") << "download" << int(SIGTERM) << 143;
        QTest::newRow("standard output closed") << "pipe" << int(SIGPIPE) << -1;
        // The records are there, the badge locked, and nobody reads the FIFO.
        QTest::newRow("SIGTERM waiting for a FIFO's reader") << "fifo" << int(SIGTERM) << 143;
        QTest::newRow("Ctrl+C waiting for a FIFO's reader") << "fifo" << int(SIGINT) << 130;
    }

    void endedEarly()
    {
        QFETCH(QString, how);
        QFETCH(int, signal);
        QFETCH(int, code);

        TestEnvironment env;
        VirtualBadge badge;
        // A slow reply, so the download is under way when the signal comes.
        QStringList options{"--count", how == "download" ? "400" : "50", "--chunk", "64", "--chunk-delay",
                            "20"};
        // The unlock's reply is held back two seconds, so the signal falls between the command and
        // its answer.
        if (how == "unlock")
            options << "--whole-unlock-replies"
                    << "--unlock-delay"
                    << "2000";
        QVERIFY(badge.start(options));
        const QString output = env.filePath("out.csv");
        QStringList args{"download", "--port", badge.slavePath(), "--mode", "administrator"};
        if (how == "download" || how == "unlock")
            args << "-o" << output;
        if (how == "fifo") {
            // Nobody opens this FIFO for reading, so the program has to wait once it wants to
            // write.
            QVERIFY(::mkfifo(QFile::encodeName(env.filePath("fifo")).constData(), 0600) == 0);
            args << "-o" << env.filePath("fifo");
        }

        QProcess process, reader;
        PtyPair terminal;
        // A handle of the test's own, to look at the terminal's settings and unread input.
        // O_NOCTTY keeps it from becoming the test's controlling terminal.
        const int slave = ::open(QFile::encodeName(terminal.slavePath()).constData(), O_RDWR | O_NOCTTY);
        auto echoing = [slave] {
            termios now{};
            return tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO);
        };
        if (how == "prompt") {
            // A terminal as a shell leaves it: canonical, echoing.
            QVERIFY(slave >= 0);
            termios cooked{};
            QVERIFY(tcgetattr(slave, &cooked) == 0);
            // Set by hand, so that the echo is known to be on before the program turns it off and
            // the later check means something.
            cooked.c_lflag |= ECHO | ICANON | ISIG;
            QVERIFY(tcsetattr(slave, TCSANOW, &cooked) == 0);
            // The terminal is only the controlling one: standard input is
            // not a terminal and standard error goes to a file, as with
            // "2>log", and still the prompt comes.
            process.setStandardInputFile(terminal.slavePath());
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("KT_ERR", env.filePath("err.log"));
            process.setProcessEnvironment(environment);
            // setsid -c gives the command a new session with the terminal on standard input as its
            // controlling one. The shell then moves standard input and error elsewhere; $0 is the
            // program's path and $@ its arguments. exec keeps the process id, so the signal sent
            // to process reaches kinetrace-cli and not a shell.
            args = QStringList{"-c", "sh", "-c", "exec \"$0\" \"$@\" </dev/null 2>\"$KT_ERR\"", cli()} + args;
        } else {
            args << "--password-stdin";
        }
        if (how == "pipe") {
            // A reader that leaves before the first byte.
            process.setStandardOutputProcess(&reader);
            reader.start("true", QStringList());
            QVERIFY(reader.waitForFinished(10000));
        }
        process.start(how == "prompt" ? QStringLiteral("setsid") : cli(), args);
        QVERIFY(process.waitForStarted(10000));
        if (how == "prompt") {
            QVERIFY(terminal.readUntilContains("Administrator password: ", 10000)
                        .contains("Administrator password: "));
            // The typing and the signal have to come while the echo is off, or finding it on
            // afterwards would prove nothing.
            QTRY_VERIFY_WITH_TIMEOUT(!echoing(), 10000);
            // Half a password typed: the shell must not get it as a command.
            terminal.write("rm -rf half");
            ::kill(pid_t(process.processId()), signal);
            QVERIFY(process.waitForFinished(10000));
            QVERIFY(echoing());
            QCOMPARE(received(badge), QStringList());
            // The prompt went to the terminal itself, not to the redirected standard error.
            QVERIFY(!readFile(env.filePath("err.log")).contains("password: "));
            // Canonical mode hands out input by the line, so a newline is typed to release
            // whatever is still queued. Had the half password stayed, the read would give "rm -rf
            // half" and a newline; a lone newline shows that it was thrown away.
            terminal.write("\n");
            QByteArray pending;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    char bytes[64];
                    pollfd ready{slave, POLLIN, 0};
                    // With a timeout of 0 poll only looks, so read is called when there is
                    // something and does not block the wait.
                    if (::poll(&ready, 1, 0) == 1) {
                        const ssize_t got = ::read(slave, bytes, sizeof bytes);
                        if (got > 0)
                            pending.append(bytes, int(got));
                    }
                    return pending.endsWith('\n');
                },
                10000));
            QCOMPARE(pending, QByteArray("\n"));
        } else if (how == "fifo") {
            process.write(passwordLine(Administrator));
            process.closeWriteChannel();
            // The download is over and the badge locked before the output opens.
            QTRY_VERIFY_WITH_TIMEOUT(received(badge).contains("<- LOCK"), 30000);
            ::kill(pid_t(process.processId()), signal);
            QVERIFY(process.waitForFinished(15000));
            // Said at once when the signal came while the badge was being
            // locked, else while the FIFO waited for a reader.
            const QByteArray said = process.readAllStandardError();
            QVERIFY2(said == "kinetrace-cli: Interrupted: the records were not written\n" ||
                         said == "kinetrace-cli: Interrupted: nothing read the FIFO \"" +
                                     QFile::encodeName(env.filePath("fifo")) +
                                     "\"; the records were not written\n",
                     said.constData());
            QVERIFY(isNode(env.filePath("fifo"), S_IFIFO));
        } else if (how == "download" || how == "unlock") {
            process.write(passwordLine(Administrator));
            process.closeWriteChannel();
            // The badge's own log tells that the command has arrived, so the signal does not
            // depend on a guessed delay.
            QTRY_VERIFY_WITH_TIMEOUT(badge.log().contains(how == "unlock" ? "<- UNLOCK" : "<- READFLASH"),
                                     20000);
            ::kill(pid_t(process.processId()), signal);
            QVERIFY(process.waitForFinished(15000));
            // Holds for the unlock case too, where the signal came before the badge's answer.
            QCOMPARE(received(badge).last(), QString("<- LOCK"));
            // The pattern with a star also finds a temporary file named after the output.
            QCOMPARE(QDir(env.dir()).entryList({"out.csv*"}, QDir::Files | QDir::Hidden), QStringList());
        } else {
            process.write(passwordLine(Administrator));
            process.closeWriteChannel();
            QVERIFY(process.waitForFinished(30000));
            // The lock comes before the records are written, or SIGPIPE would end the program with
            // the badge still unlocked.
            QCOMPARE(received(badge).last(), QString("<- LOCK"));
            QCOMPARE(process.readAllStandardError(), QByteArray());
        }
        if (slave >= 0)
            ::close(slave);
        // QProcess reports a death by signal as CrashExit, with no exit code worth comparing.
        if (code < 0) {
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(process.exitCode(), code);
        }
    }

    // A watch whose lines nobody gets (standard output on a full device)
    // does not go on as if they were read: the badge's file is there, the
    // loss is told and the status is 7.
    void watchIntoAFullDevice()
    {
        TestEnvironment env;
        const QString full = fullDevice(env);
        if (full.isEmpty())
            QSKIP("no full character device to write to");
        VirtualBadge badge;
        QVERIFY(badge.start({"--count", "3", "--serial", "KT-9"}));
        // Without --count or a signal the watch would go on waiting, and runCli would kill it
        // after a minute and give -1. Code 7 therefore also shows that it ended by itself.
        const Run run = runCli({"watch", "--dir", env.filePath("out"), "--port", badge.slavePath(), "--mode",
                                "super-user", "--password-stdin"},
                               passwordLine(SuperUser), full);
        QCOMPARE(run.code, 7);
        QCOMPARE(run.err,
                 QByteArray("kinetrace-cli: cannot write to standard output: No space left on device\n"));
        QCOMPARE(QDir(env.filePath("out")).entryList({"KT-9-*.csv"}, QDir::Files).size(), 1);
    }

    // -o onto another user's file, as root: it is replaced whole, and keeps
    // its owner, group and exact mode (a read-only file stays read-only).
    void outputKeepsOwnerAndMode()
    {
        if (::geteuid() != 0)
            QSKIP("only root writes another user's file");
        TestEnvironment env;
        VirtualBadge badge;
        const QString records = env.filePath("records.json"), out = env.filePath("theirs.csv");
        QVERIFY(badge.start({"--count", "4", "--dump-records", records}));
        writeFile(out, "their old contents\n");
        const QByteArray path = QFile::encodeName(out);
        // Owner and group are different numbers, so a mix-up of the two shows. They need no
        // account on the system.
        QVERIFY(::chown(path.constData(), 4321, 4322) == 0);
        QVERIFY(::chmod(path.constData(), 0444) == 0);
        const Run run = runCli(
            {"download", "-o", out, "--port", badge.slavePath(), "--mode", "end-user", "--password-stdin"},
            passwordLine(EndUser));
        QCOMPARE(run.code, 0);
        QCOMPARE(readFile(out), windowExport(records, false));
        struct stat node
        {};
        QVERIFY(::stat(path.constData(), &node) == 0);
        QCOMPARE(node.st_uid, uid_t(4321));
        QCOMPARE(node.st_gid, gid_t(4322));
        // 07777 takes in the set-id and sticky bits, so the mode has to match in full.
        QCOMPARE(node.st_mode & 07777, mode_t(0444));
    }

    // Two programs at one badge, the second through a symbolic link (as
    // /dev/serial/by-id/... is): the lock is the device's, so the second is
    // told who holds it and the first is not disturbed.
    void twoProgramsOneBadge()
    {
        TestEnvironment env;
        VirtualBadge badge;
        const QString records = env.filePath("records.json");
        // Small chunks with a pause between them stretch the first download, so it still holds the
        // port while the second program runs from start to end.
        QVERIFY(badge.start(
            {"--count", "300", "--chunk", "64", "--chunk-delay", "20", "--dump-records", records}));
        const QString link = env.filePath("by-id");
        QVERIFY(QFile::link(badge.slavePath(), link));
        QProcess first;
        first.start(cli(), {"download", "-o", env.filePath("out.csv"), "--port", badge.slavePath(), "--mode",
                            "administrator", "--password-stdin"});
        QVERIFY(first.waitForStarted(10000));
        first.write(passwordLine(Administrator));
        first.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(badge.log().contains("<- READFLASH"), 20000);

        const Run second =
            runCli({"config", "show", "--port", link, "--mode", "administrator", "--password-stdin"},
                   passwordLine(Administrator));
        QCOMPARE(second.code, 3);
        // The message names the path as the caller gave it, the link, but the process that holds
        // the device behind it.
        QCOMPARE(QString::fromLocal8Bit(second.err),
                 QStringLiteral("kinetrace-cli: The port \"%1\" is in use by "
                                "process %2 (kinetrace-cli).\n")
                     .arg(link)
                     .arg(first.processId()));
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(readFile(env.filePath("out.csv")), windowExport(records, false));
        // One probe in the whole log: the second program was turned away before it sent one.
        QCOMPARE(received(badge).filter("<- probe").size(), 1);
    }

    // Ctrl+C while a badge is under way: the first lets it finish (its file
    // and its line) and ends with 0; a second one, or SIGTERM, abandons it:
    // locked, no file.
    void watchInterrupted_data()
    {
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<int>("code");
        QTest::newRow("Ctrl+C once") << QList<int>{SIGINT} << 0;
        // The first Ctrl+C asks for a tidy end and the second gives it up, so the code is that of
        // an interrupted command, 128 + 2.
        QTest::newRow("Ctrl+C twice") << QList<int>{SIGINT, SIGINT} << 130;
        QTest::newRow("SIGTERM") << QList<int>{SIGTERM} << 143;
    }

    void watchInterrupted()
    {
        QFETCH(QList<int>, sent);
        QFETCH(int, code);
        TestEnvironment env;
        VirtualBadge badge;
        const QString records = env.filePath("records.json"), out = env.filePath("drawer");
        QVERIFY(badge.start({"--count", "150", "--chunk", "64", "--chunk-delay", "20", "--serial", "KT-1",
                             "--dump-records", records}));
        QProcess watch;
        watch.start(cli(), {"watch", "--dir", out, "--port", badge.slavePath(), "--mode", "super-user",
                            "--password-stdin"});
        QVERIFY(watch.waitForStarted(10000));
        watch.write(passwordLine(SuperUser));
        watch.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(badge.log().contains("<- READFLASH"), 20000);
        QByteArray errors;
        for (int signal : sent) {
            // One at a time: a signal sent while the last is pending merges with it.
            ::kill(pid_t(watch.processId()), signal);
            // The message proves that the first signal has been handled. After the second one the
            // text is already in errors, so the wait ends at once; the row with a single signal
            // does without it.
            if (signal == SIGINT && sent.size() > 1)
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        errors += watch.readAllStandardError();
                        return errors.contains("Ctrl+C again abandons it\n");
                    },
                    10000));
        }
        QVERIFY(watch.waitForFinished(60000));
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.exitCode(), code);
        const QByteArray line = watch.readAllStandardOutput();
        const QStringList files = QDir(out).entryList(QDir::Files | QDir::Hidden);
        if (code == 0) {
            QCOMPARE(files.size(), 1);
            QCOMPARE(line, "KT-1\t150\t" + QFile::encodeName(QDir(out).filePath(files.first())) + "\n");
            QCOMPARE(readFile(QDir(out).filePath(files.first())), windowExport(records, false));
            QVERIFY(
                (errors + watch.readAllStandardError())
                    .contains("kinetrace-cli: Finishing the badge under way; Ctrl+C again abandons it\n"));
        } else {
            QCOMPARE(files, QStringList());
            QVERIFY(line.isEmpty());
            QCOMPARE(received(badge).last(), QString("<- LOCK"));
        }
    }

    // The folders a watch makes are private, and its file never goes
    // through a name that is there already: a symbolic link planted under
    // every name it could choose is left alone, and so is its target.
    void watchMakesItsOwnFiles()
    {
        TestEnvironment env;
        const QString out = env.filePath("made/here"), victim = env.filePath("victim");
        writeFile(victim, "precious\n");
        // 022 alone would give folders of mode 0755, so 0700 below has to come from the program.
        // The child takes the mask over when it starts, and the test's own is put back right
        // after.
        const mode_t mask = ::umask(022);
        QProcess watch;
        watch.start(cli(), {"watch", "--dir", out, "--port", env.filePath("badge"), "--mode", "super-user",
                            "--password-stdin"});
        ::umask(mask);
        QVERIFY(watch.waitForStarted(10000));
        watch.write(passwordLine(SuperUser));
        watch.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(out).isDir(), 10000);
        for (const QString &folder : {env.filePath("made"), out}) {
            struct stat node
            {};
            QVERIFY(::stat(QFile::encodeName(folder).constData(), &node) == 0);
            QCOMPARE(node.st_mode & 07777, mode_t(0700));
        }
        const QDateTime now = QDateTime::currentDateTime();
        // 122 links, one for each second from two before now to 119 after it, because the file
        // name carries the time of a moment the test cannot know beforehand.
        for (int second = -2; second < 120; ++second)
            QVERIFY(QFile::link(
                victim,
                QDir(out).filePath("KT-1-" + now.addSecs(second).toString("yyyyMMdd-HHmmss") + ".csv")));
        VirtualBadge badge;
        QVERIFY(badge.start({"--count", "5", "--serial", "KT-1", "--link", env.filePath("badge")}));
        QByteArray errors;
        QVERIFY(QTest::qWaitFor(
            [&] {
                errors += watch.readAllStandardError();
                return errors.contains("\n");
            },
            30000));
        QVERIFY2(errors.contains("The records of KT-1 were not saved to \"") &&
                     errors.endsWith("\": a file or link of that name is there already\n"),
                 errors.constData());
        ::kill(pid_t(watch.processId()), SIGINT);
        QVERIFY(watch.waitForFinished(15000));
        // The failed save still decides the status after Ctrl+C: 7, where a watch without a loss
        // ends with 0.
        QCOMPARE(watch.exitCode(), 7);
        QCOMPARE(readFile(victim), QByteArray("precious\n"));
        const QFileInfoList left = QDir(out).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        // Just as many as the planted links: no file was added under another name and none was
        // removed.
        QCOMPARE(left.size(), 122);
        for (const QFileInfo &file : left)
            QVERIFY2(file.isSymLink(), qPrintable(file.fileName()));
    }

    // What the badge or a port's name carries reaches the terminal without
    // its control characters: config show, watch's line, ports.
    void badgeTextsEscaped()
    {
        TestEnvironment env;
        // Printed raw, the sequence would set a terminal's title: ESC ] 0 ; opens it and BEL ends
        // it.
        const QString serial = QStringLiteral("KT\x1b]0;owned\x07-1");
        // Each control character turns into a backslash, x and two hexadecimal digits; the
        // printable rest stays.
        const QByteArray shown = "KT\\x1b]0;owned\\x07-1";
        VirtualBadge badge;
        QVERIFY(badge.start({"--count", "2", "--serial", serial}));
        const QStringList access{"--mode", "super-user", "--password-stdin"};

        const Run show = runCli(QStringList{"config", "show", "--port", badge.slavePath()} + access,
                                passwordLine(SuperUser));
        QCOMPARE(show.code, 0);
        QVERIFY2(show.out.contains("SYSTEM:SERIALID=" + shown + "\n"), show.out.constData());

        // --count 1 ends the watch after this badge, so runCli gets a normal exit.
        const Run watch = runCli(
            QStringList{"watch", "--count", "1", "--dir", env.filePath("out"), "--port", badge.slavePath()} +
                access,
            passwordLine(SuperUser));
        QCOMPARE(watch.code, 0);
        QVERIFY2(watch.out.startsWith(shown + "\t2\t"), watch.out.constData());

        // ESC [2J clears the screen on many terminals. Here the text comes from a file name and
        // not from the badge.
        const QString port = env.filePath("port\x1b[2J");
        QVERIFY(QFile::link(badge.slavePath(), port));
        const Run ports = runCli({"ports", "--port", port}, QByteArray());
        QCOMPARE(ports.code, 0);
        QVERIFY2(ports.out.contains("port\\x1b[2J\t--port\t"), ports.out.constData());

        for (const Run &run : {show, watch, ports}) {
            QVERIFY(!run.out.contains('\x1b') && !run.out.contains('\x07'));
            QVERIFY(!run.err.contains('\x1b') && !run.err.contains('\x07'));
        }
    }
};

QTEST_MAIN(TestCli)
#include "tst_cli.moc"

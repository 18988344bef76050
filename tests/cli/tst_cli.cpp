// The real kinetrace-cli against the virtual badge: each command's main
// path, the refusals (exit code, the one line on standard error, and
// nothing sent to the badge when the input was refused before the
// connection), and a watch over two badges in a row.

#include "flashoracle.h"
#include "testenv.h"
#include "virtualbadge.h"

#include "export/csvexport.h"
#include "records.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <functional>
#include <signal.h>

namespace {

const char appKey[] = "5A17C0DE5A17C0DE5A17C0DE5A17C0DE";
const char serial[] = "KT2611-000042";

struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

QString cli()
{
    return QStringLiteral(KINETRACE_CLI_PATH);
}

Run runCli(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(cli(), arguments);
    Run run;
    if (!process.waitForStarted(10000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        process.kill();
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QByteArray passwordLine(AccessMode mode)
{
    return TestSecrets::password(mode).toUtf8() + '\n';
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The window's export of the records a badge served: the bytes of its record
// file decoded by the reference reading, apart from the link's parser, and
// handed to the CSV builder.
QByteArray windowExport(const QString &recordsFile, bool decimal)
{
    QList<BadgeRecord> served;
    QString error;
    if (!BadgeRecords::load(recordsFile, &served, &error))
        return "cannot load " + error.toUtf8();
    QList<Record> records;
    for (const BadgeRecord &b : served) {
        Record r;
        if (FlashOracle::record(b.bytes(), &r))
            records << r;
    }
    return CsvExport::build(records, decimal);
}

// The badge's lines "kinetrace-badge: <- ..." for what it received.
QStringList received(VirtualBadge &badge)
{
    QStringList lines;
    for (const QString &line : badge.log().split(QLatin1Char('\n'))) {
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
    if (!QTest::qWaitFor([&] { return badge.log().contains(QLatin1String("MARKER")); }, 10000))
        return {QStringLiteral("marker never arrived")};
    QStringList lines = received(badge);
    lines.removeLast();
    return lines;
}

QJsonObject jsonOf(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// What a test case gets to check.
struct Context
{
    TestEnvironment &env;
    VirtualBadge &badge;
    Run run;
    QString recordsFile;
    QString savedConfig;
};
using Check = std::function<void(Context &)>;

// The badge's starting configuration: a known application key, to look for.
QByteArray startConfig()
{
    return QByteArray("{\"LORA:APPKEY\": \"") + appKey + "\", \"SYSTEM:SERIALID\": \"" + serial + "\"}";
}

const char showProfile[] = R"({
    "BIST:ENABLE": "0", "LORA:APPEUI": "70B3D57ED0031A2B", "LORA:APPKEY": "********",
    "LORA:DEVEUI": "0004A30B001C8F21", "LORA:ENABLE": "1", "LORA:LINKCHECK": "0",
    "MEAS:MAXDIST": "150", "MEAS:MAXTIME": "75", "MEAS:PERIOD": "600", "MEAS:TIMEOUT": 45,
    "PERIPH:BUZZER": "0", "PERIPH:MOTOR": "1", "SENSOR:FWVERSION": "1.9.3", "SENSOR:TAGID": "169280498",
    "SYSTEM:FWVS": "2.4.1 rc2", "SYSTEM:SERIALID": "KT-OTHER", "SYSTEM:TIME": "2020-01-01T00:00:00"
})";

} // namespace

Q_DECLARE_METATYPE(Check)

class TestCli : public QObject
{
    Q_OBJECT

private:
    // Starts a badge with 7 records and the known key and serial number,
    // lays out {badge} and {dir} in the arguments, runs the command.
    void runCase(const QStringList &arguments, const QByteArray &input, const QStringList &badgeOptions,
                 bool devicePortSetting, bool userDecimal, const QByteArray &profile, const Check &check)
    {
        TestEnvironment env;
        writeFile(env.filePath("start.json"), startConfig());
        if (!profile.isEmpty())
            writeFile(env.filePath("profile.json"), profile);
        Context context{env, *new VirtualBadge, {}, env.filePath("records.json"), env.filePath("saved.json")};
        std::unique_ptr<VirtualBadge> owner(&context.badge);
        QVERIFY(context.badge.start(badgeOptions + QStringList{"--count", "7", "--seed", "11",
                                                               "--dump-records", context.recordsFile,
                                                               "--config", env.filePath("start.json"),
                                                               "--config-out", context.savedConfig}));
        if (devicePortSetting)
            env.writeSettings("devicePort=" + context.badge.slavePath() + "\n");
        if (userDecimal) {
            QSettings store(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"));
            store.setValue(QStringLiteral("checkstate"), true);
        }
        QStringList args;
        for (QString a : arguments)
            args << a.replace("{badge}", context.badge.slavePath()).replace("{dir}", env.dir());
        context.run = runCli(args, input);
        check(context);

        // No secret anywhere: output, errors, files of the working directory.
        const QByteArray secrets[] = {appKey,
                                      TestSecrets::password(Administrator).toUtf8(),
                                      TestSecrets::password(SuperUser).toUtf8(),
                                      TestSecrets::password(EndUser).toUtf8(),
                                      TestSecrets::unlockPassphrase,
                                      TestSecrets::unlockKeyHex};
        for (const QByteArray &secret : secrets) {
            QVERIFY(!context.run.out.contains(secret));
            QVERIFY(!context.run.err.contains(secret));
            const QStringList files = QDir(env.dir()).entryList(QDir::Files);
            for (const QString &name : files) {
                if (name != QLatin1String("start.json") && name != QLatin1String("kinetrace.ini"))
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
        const QStringList admin{"--port",           "{badge}", "--mode",       "administrator",
                                "--password-stdin", "--log",   "{dir}/log.txt"};
        const QByteArray adminPassword = passwordLine(Administrator);

        QTest::newRow("ports: the devicePort setting")
            << QStringList{"ports", "--json"} << QByteArray() << true << false << QByteArray()
            << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   QCOMPARE(jsonOf(c.run.out).value("devicePort").toString(), c.badge.slavePath());
                   QVERIFY(jsonOf(c.run.out).value("ports").isArray());
                   QCOMPARE(received(c.badge), QStringList());
               });
        QTest::newRow("download: a file, decimal")
            << (QStringList{"download", "-o", "{dir}/out.csv", "--decimal"} + admin) << adminPassword << false
            << false << QByteArray() << Check([](Context &c) {
                   QCOMPARE(c.run.code, 0);
                   QCOMPARE(readFile(c.env.filePath("out.csv")), windowExport(c.recordsFile, true));
                   QVERIFY(c.run.out.isEmpty());
                   QCOMPARE(c.run.err, QByteArray("kinetrace-cli: 7 records\n"));
                   QVERIFY(c.env.readLog().contains("Records count:  7"));
               });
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
                   QCOMPARE(shown.value("MEAS:MAXDIST").toString(), QString("150"));
                   QCOMPARE(shown.value("LORA:APPKEY").toString(), QString("********"));
                   QVERIFY(c.run.err.isEmpty());
               });
        QTest::newRow("config show") << QStringList{"config", "show",     "--port",          "{badge}",
                                                    "--mode", "end-user", "--password-stdin"}
                                     << passwordLine(EndUser) << false << false << QByteArray()
                                     << Check([](Context &c) {
                                            QCOMPARE(c.run.code, 0);
                                            const QList<QByteArray> lines = c.run.out.split('\n');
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
                   QVERIFY(qAbs(clock.secsTo(QDateTime::currentDateTime())) < 60);
                   // Read, the set lines in the dashboard's order, save, read back.
                   const QStringList wire = received(c.badge);
                   const QStringList expected{"<- probe", "<- UNLOCK: passphrase good, unlocked",
                                              "<- CONFIG?"};
                   QCOMPARE(wire.mid(0, 3), expected);
                   QVERIFY(wire.indexOf(QRegularExpression("<- set MEAS:MAXDIST 500")) >
                           wire.indexOf(QRegularExpression("<- set PERIPH:MOTOR 1")));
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
                   for (const char *key : {"LORA:APPEUI", "LORA:APPKEY", "LORA:DEVEUI", "SENSOR:FWVERSION",
                                           "SENSOR:TAGID", "SYSTEM:FWVS", "SYSTEM:SERIALID", "SYSTEM:TIME"})
                       QVERIFY2(c.run.err.contains(QByteArray("kinetrace-cli: ") + key +
                                                   " is read-only: skipped\n"),
                                key);
                   const QJsonObject saved = jsonOf(readFile(c.savedConfig));
                   QCOMPARE(saved.value("MEAS:TIMEOUT").toString(), QString("45"));
                   QCOMPARE(saved.value("MEAS:MAXTIME").toString(), QString("75"));
                   QCOMPARE(saved.value("MEAS:PERIOD").toString(), QString("600"));
                   QCOMPARE(saved.value("LORA:LINKCHECK").toString(), QString("0"));
                   QCOMPARE(saved.value("SYSTEM:SERIALID").toString(), QString(serial));
                   QVERIFY(c.run.err.endsWith("kinetrace-cli: Done\n"));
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
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message"); // a regular expression for the whole line
        QTest::addColumn<bool>("sentNothing");
        const QStringList admin{"--port", "{badge}", "--mode", "administrator", "--password-stdin"};
        const QByteArray adminPassword = passwordLine(Administrator);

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
        QTest::newRow("not a flag") << (QStringList{"config", "set", "PERIPH:BUZZER=yes"} + admin)
                                    << adminPassword << QStringList() << QByteArray() << 2
                                    << "PERIPH:BUZZER=yes: the value must be 0 or 1" << true;
        QTest::newRow("read-only key set")
            << (QStringList{"config", "set", "SYSTEM:SERIALID=X"} + admin) << adminPassword << QStringList()
            << QByteArray() << 2 << "SYSTEM:SERIALID is read-only" << true;
        QTest::newRow("malformed JSON")
            << (QStringList{"config", "apply", "{dir}/profile.json"} + admin) << adminPassword
            << QStringList() << QByteArray("{\"MEAS:MAXDIST\": \"5\",}") << 2
            << ".*/profile.json: malformed JSON at offset \\d+: .+" << true;
        QTest::newRow("profile value out of range")
            << (QStringList{"config", "apply", "{dir}/profile.json"} + admin) << adminPassword
            << QStringList() << QByteArray("{\"MEAS:TIMEOUT\": 256}") << 2
            << "MEAS:TIMEOUT=256: the value must be a number from 1 to 255" << true;
        QTest::newRow("wrong password")
            << (QStringList{"download"} + admin) << QByteArray("quillfern \n") << QStringList()
            << QByteArray() << 6 << "Invalid administrator password" << true;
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
        QTest::newRow("unwritable output")
            << (QStringList{"download", "-o", "{dir}/missing/out.csv"} + admin) << adminPassword
            << QStringList() << QByteArray() << 7 << "cannot write \".*/missing/out.csv\": .+" << true;
        QTest::newRow("no badge") << QStringList{"download", "--port",        "{dir}/no-such-port",
                                                 "--mode",   "administrator", "--password-stdin"}
                                  << adminPassword << QStringList() << QByteArray() << 3
                                  << "Device not connected" << true;
        QTest::newRow("missing --mode")
            << QStringList{"download", "--port", "{badge}"} << QByteArray() << QStringList() << QByteArray()
            << 2 << "--mode is needed: administrator, super-user or end-user" << true;
        QTest::newRow("setting refused by the badge")
            << (QStringList{"config", "set", "MEAS:MAXDIST=500"} + admin) << adminPassword
            << QStringList{"--refuse-key", "MEAS:MAXDIST"} << QByteArray() << 8
            << "The badge refused the setting \"MEAS:MAXDIST 500\"\\." << false;
        QTest::newRow("badge silent after the unlock")
            << (QStringList{"download"} + admin) << adminPassword << QStringList{"--silent-after-unlock"}
            << QByteArray() << 5 << "The badge did not answer\\." << false;
        QTest::newRow("unlock refused") << (QStringList{"download"} + admin) << adminPassword
                                        << QStringList{"--settings", "{dir}/other.ini"} << QByteArray() << 4
                                        << "The badge refused the unlock\\." << false;
        QTest::newRow("nothing but !CMD ERRER to the unlock")
            << (QStringList{"download"} + admin) << adminPassword << QStringList{"--errer", "1000000"}
            << QByteArray() << 4 << "The badge refused the unlock\\." << false;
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
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern("kinetrace-cli: " + message + "\n"))
                     .match(QString::fromLocal8Bit(run.err))
                     .hasMatch(),
                 run.err.constData());
        QVERIFY(!QFile::exists(env.filePath("saved.json")));
        if (sentNothing)
            QCOMPARE(receivedBeforeMarker(badge), QStringList());
        QVERIFY(!run.err.contains(TestSecrets::password(Administrator).toUtf8()));
    }

    // Two badges in a row on one path: two files named by their serial
    // numbers, each the window's export of its records; Ctrl+C then ends
    // the watch with nothing half written.
    void watchTwoBadges()
    {
        TestEnvironment env;
        const QString link = env.filePath("badge-port"), out = env.filePath("drawer");
        QVERIFY(QDir().mkpath(out));
        QProcess watch;
        watch.start(cli(), {"watch", "--dir", out, "--port", link, "--mode", "super-user", "--password-stdin",
                            "--log", env.filePath("log.txt")});
        QVERIFY(watch.waitForStarted(10000));
        watch.write(passwordLine(SuperUser));
        watch.closeWriteChannel();
        auto waiting = [&] { return env.readLog().count(QLatin1String("Waiting for a badge")); };
        QTRY_COMPARE_WITH_TIMEOUT(waiting(), 1, 30000);

        QByteArray lines;
        const char *serials[] = {"KT-A-0001", "KT/B-0002"};
        for (int i = 0; i < 2; ++i) {
            VirtualBadge badge;
            const QString records = env.filePath(QStringLiteral("records%1.json").arg(i));
            QVERIFY(badge.start({"--link", link, "--serial", serials[i], "--count", QString::number(4 + i),
                                 "--seed", QString::number(i + 5), "--dump-records", records}));
            QVERIFY(QTest::qWaitFor(
                [&] {
                    lines += watch.readAllStandardOutput();
                    return lines.count('\n') == i + 1;
                },
                30000));
            const QList<QByteArray> fields = lines.split('\n').at(i).split('\t');
            QCOMPARE(fields.size(), 3);
            QCOMPARE(fields.at(1), QByteArray::number(4 + i));
            const QString file = QString::fromLocal8Bit(fields.at(2));
            const QString expectedName = QString(serials[i]).replace(QLatin1Char('/'), QLatin1Char('_'));
            QCOMPARE(fields.at(0), QByteArray(serials[i]));
            QVERIFY2(QRegularExpression(
                         QRegularExpression::anchoredPattern(
                             QRegularExpression::escape(out + "/" + expectedName) + "-\\d{8}-\\d{6}\\.csv"))
                         .match(file)
                         .hasMatch(),
                     qPrintable(file));
            QCOMPARE(readFile(file), windowExport(records, false));
            // Unplugged: the watch sees it leave before the next one comes.
            badge.stop();
            QTRY_COMPARE_WITH_TIMEOUT(waiting(), i + 2, 30000);
        }

        ::kill(pid_t(watch.processId()), SIGINT);
        QVERIFY(watch.waitForFinished(15000));
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.exitCode(), 0);
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 2);
        QVERIFY(watch.readAllStandardError().isEmpty());
    }
};

QTEST_MAIN(TestCli)
#include "tst_cli.moc"

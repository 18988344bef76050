// The real kinetrace-cli with the encounters store: download and watch fill
// it and say how many contacts were new, a CSV the tool wrote adds nothing
// the download of the same badge stored, two imports at once store each
// contact once, stats, prune and trace print what the store holds, and the
// refusals (mode, no store, arguments) end with their codes before the store
// is touched.

#include "clirun.h"
#include "teststore.h"
#include "virtualbadge.h"

#include "store/encounterstore.h"
#include "store/storesettings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace {

const char badgeSerial[] = "KT2611-000077";

// Badge 0x0A met 0x0B twice on March 1st (the first meeting also logged by
// 0x0B), 0x0C on the 2nd, and 0x0D on a day it did not know; 0x0B met 0x0D
// that afternoon. Hexadecimal ids in one file, decimal in the other.
const char csvA[] = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n"
                    "0X0000000A,0X0000000B,10,2026-03-01,\"09:00\"\n"
                    "0X0000000A,0X0000000B,10,2026-03-01,\"12:00\"\n"
                    "0X0000000A,0X0000000C,5,2026-03-02,\"10:00\"\n"
                    "0X0000000A,0X0000000D,3,,\"\"\n";
const char csvB[] = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n"
                    "11,10,10,2026-03-01,\"09:00\"\n"
                    "11,13,20,2026-03-01,\"15:00\"\n";

QStringList as(AccessMode mode)
{
    static const char *const names[] = {"administrator", "super-user", "end-user"};
    return {"--mode", names[mode], "--password-stdin"};
}

// Contacts of a CSV: its lines after the header.
int contactsIn(const QByteArray &csv)
{
    return csv.count('\n') - 1;
}

QJsonObject jsonOf(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// The store's stats as the command line gives them, lastImport aside.
QJsonObject stats(const QString &store)
{
    const Run run = runCli(QStringList{"store", "stats", "--json", "--store", store} + as(Administrator),
                           passwordLine(Administrator));
    if (run.code != 0)
        return {{"failed", QString::fromLocal8Bit(run.err)}};
    QJsonObject object = jsonOf(run.out);
    QJsonArray badges;
    for (const QJsonValue &badge : object.value("perBadge").toArray()) {
        QJsonObject b = badge.toObject();
        b.remove("lastImport");
        badges.append(b);
    }
    object.insert("perBadge", badges);
    object.remove("store");
    return object;
}

// A badge with seven records and a serial number.
bool startBadge(VirtualBadge &badge, const TestEnvironment &env, const QString &recordsFile)
{
    writeFile(env.filePath("start.json"), QByteArray("{\"SYSTEM:SERIALID\": \"") + badgeSerial + "\"}");
    return badge.start({"--count", "7", "--seed", "11", "--dump-records", recordsFile, "--config",
                        env.filePath("start.json")});
}

} // namespace

class TestCliStore : public QObject
{
    Q_OBJECT

private slots:
    // A download stores its contacts and says how many were new; the same
    // records again, by download (hexadecimal or decimal) or by importing the
    // CSV files it wrote, add nothing. --no-store stores nothing.
    void downloadThenImport()
    {
        TestEnvironment env;
        VirtualBadge badge;
        const QString records = env.filePath("records.json");
        QVERIFY(startBadge(badge, env, records));
        const QString store = env.filePath("store.sqlite");
        env.writeSettings("encounterStore=" + store + "\n");
        const QStringList download{"download", "--port", badge.slavePath()};
        const int contacts = contactsIn(windowExport(records, false));
        QVERIFY(contacts > 7);

        // The setting's store.
        Run run = runCli(download + QStringList{"-o", env.filePath("hex.csv")} + as(SuperUser),
                         passwordLine(SuperUser));
        QCOMPARE(run.code, 0);
        QCOMPARE(run.err, QStringLiteral("kinetrace-cli: 7 records\n"
                                         "kinetrace-cli: %1 new contacts stored (%1 in this download).\n")
                              .arg(contacts)
                              .toLocal8Bit());
        QCOMPARE(readFile(env.filePath("hex.csv")), windowExport(records, false));

        // The same store named by --store, the CSV on standard output
        // untouched by what is said about the store.
        run = runCli(download + QStringList{"--decimal", "--store", store} + as(Administrator),
                     passwordLine(Administrator));
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, windowExport(records, true));
        QCOMPARE(run.err, QStringLiteral("kinetrace-cli: 7 records\n"
                                         "kinetrace-cli: 0 new contacts stored (%1 in this download).\n")
                              .arg(contacts)
                              .toLocal8Bit());
        writeFile(env.filePath("decimal.csv"), run.out);

        run = runCli(download + QStringList{"--no-store", "--json", "-o", env.filePath("none.csv")} +
                         as(Administrator),
                     passwordLine(Administrator));
        QCOMPARE(run.code, 0);
        QCOMPARE(withoutProgress(run.err), QByteArray("kinetrace-cli: 7 records\n"));
        QCOMPARE(jsonOf(run.out).value("stored"), QJsonValue());

        run = runCli(QStringList{"store", "import", env.filePath("hex.csv"), env.filePath("decimal.csv")} +
                         as(SuperUser),
                     passwordLine(SuperUser));
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, QStringLiteral("%1: 0 new contacts stored (%3 in the file).\n"
                                         "%2: 0 new contacts stored (%3 in the file).\n"
                                         "Total: 0 new contacts stored (%4 in 2 files).\n")
                              .arg(env.filePath("hex.csv"), env.filePath("decimal.csv"))
                              .arg(contacts)
                              .arg(2 * contacts)
                              .toLocal8Bit());
        QVERIFY(run.err.isEmpty());
        const QJsonObject counts = stats(store);
        QCOMPARE(counts.value("contacts").toInt(), contacts);
        QCOMPARE(counts.value("badges").toInt(), 1);
    }

    // A store that cannot take the contacts loses nothing of the CSV: the
    // file is written whole and the status says the store failed.
    void storeFailureKeepsTheCsv()
    {
        TestEnvironment env;
        VirtualBadge badge;
        const QString records = env.filePath("records.json");
        QVERIFY(startBadge(badge, env, records));
        writeFile(env.filePath("broken.sqlite"),
                  QByteArray("this is no database, only text\n").repeated(200));
        const Run run =
            runCli(QStringList{"download", "--port", badge.slavePath(), "-o", env.filePath("out.csv"),
                               "--store", env.filePath("broken.sqlite"), "--json"} +
                       as(Administrator),
                   passwordLine(Administrator));
        QCOMPARE(run.code, 9);
        QCOMPARE(readFile(env.filePath("out.csv")), windowExport(records, false));
        QCOMPARE(jsonOf(run.out).value("records").toInt(), 7);
        QCOMPARE(jsonOf(run.out).value("stored"), QJsonValue());
        const QList<QByteArray> lines = withoutProgress(run.err).trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QByteArray("kinetrace-cli: 7 records"));
        QVERIFY2(lines.at(1).startsWith("kinetrace-cli: The contacts were not stored: "), run.err);
    }

    // watch adds each badge's contacts and says so under the badge's name.
    void watchStores()
    {
        TestEnvironment env;
        VirtualBadge badge;
        const QString records = env.filePath("records.json");
        QVERIFY(startBadge(badge, env, records));
        const QString store = env.filePath("store.sqlite");
        const Run run = runCli(QStringList{"watch", "--dir", env.filePath("drawer"), "--count", "1", "--port",
                                           badge.slavePath(), "--store", store} +
                                   as(SuperUser),
                               passwordLine(SuperUser));
        QCOMPARE(run.code, 0);
        const int contacts = contactsIn(windowExport(records, false));
        QCOMPARE(run.err, QStringLiteral("kinetrace-cli: %1: %2 new contacts stored (%2 in this download).\n")
                              .arg(badgeSerial)
                              .arg(contacts)
                              .toLocal8Bit());
        QCOMPARE(stats(store).value("contacts").toInt(), contacts);
    }

    // Two desks import the same file at the same moment: each contact is
    // stored once, two equal rows of the file both, and what the two say
    // they added sums to the file.
    void twoImportsAtOnce_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }

    void twoImportsAtOnce()
    {
        QFETCH(bool, postgres);
        QString why;
        if (postgres && !TestStore::postgresAvailable(&why))
            QSKIP(qPrintable(why));
        TestEnvironment env;
        const QString store =
            postgres ? TestStore::postgresUrl(QStringLiteral("tst_clistore")) : env.filePath("store.sqlite");

        // Three badges, 3000 contacts each, every tenth row given twice.
        QByteArray csv = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";
        int rows = 0;
        for (int badge = 1; badge <= 3; ++badge) {
            for (int i = 0; i < 3000; ++i) {
                const QByteArray row = QStringLiteral("0X%1,0X%2,%3,2026-%4-%5,\"%6:%7\"\n")
                                           .arg(badge, 8, 16, QLatin1Char('0'))
                                           .arg(100 + i % 50, 8, 16, QLatin1Char('0'))
                                           .arg(1 + i % 30)
                                           .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                           .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                           .arg(i % 24, 2, 10, QLatin1Char('0'))
                                           .arg(i % 60, 2, 10, QLatin1Char('0'))
                                           .toUpper()
                                           .toLatin1();
                csv += row;
                ++rows;
                if (i % 10 == 0) {
                    csv += row;
                    ++rows;
                }
            }
        }
        writeFile(env.filePath("all.csv"), csv);
        // The other desk has the same contacts with the badges the other way
        // round: without one order of inserting, PostgreSQL finds a deadlock.
        QList<QByteArray> lines = csv.split('\n');
        const QByteArray header = lines.takeFirst();
        lines.removeAll(QByteArray());
        std::reverse(lines.begin(), lines.end());
        writeFile(env.filePath("reversed.csv"), header + '\n' + lines.join('\n') + '\n');

        const QStringList import =
            QStringList{"store", "import", "--json", env.filePath("all.csv"), "--store", store} +
            as(SuperUser);
        const QStringList importReversed =
            QStringList{"store", "import", "--json", env.filePath("reversed.csv"), "--store", store} +
            as(SuperUser);
        // On PostgreSQL both desks are held at their first insert until both
        // wait there, so that their transactions overlap for certain.
        std::unique_ptr<QSqlDatabase> gate;
        const auto waiting = [&] {
            QSqlQuery q(*gate);
            return q.exec("SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND relation = "
                          "'contacts'::regclass") &&
                           q.next()
                       ? q.value(0).toInt()
                       : -1;
        };
        if (postgres) {
            QString error;
            const StoreLocation l = StoreLocation::parse(store, &error);
            {
                EncounterStore made;
                QVERIFY2(made.open(l, &error), qPrintable(error));
            }
            gate = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase("QPSQL", "gate"));
            gate->setHostName(l.host);
            if (l.port > 0)
                gate->setPort(l.port);
            gate->setDatabaseName(l.database);
            gate->setUserName(l.user);
            gate->setConnectOptions(l.options);
            QVERIFY(gate->open());
            QSqlQuery q(*gate);
            QVERIFY(q.exec("BEGIN") && q.exec("LOCK TABLE contacts IN SHARE MODE"));
        }
        QProcess first, second;
        first.start(cli(), import);
        second.start(cli(), importReversed);
        for (QProcess *desk : {&first, &second}) {
            QVERIFY(desk->waitForStarted(10000));
            desk->write(passwordLine(SuperUser));
            desk->closeWriteChannel();
        }
        if (postgres) {
            QTRY_COMPARE_WITH_TIMEOUT(waiting(), 2, 60000);
            QVERIFY(QSqlQuery(*gate).exec("COMMIT"));
            gate->close();
            gate.reset();
            QSqlDatabase::removeDatabase("gate");
        }
        qint64 added = 0;
        for (QProcess *desk : {&first, &second}) {
            QVERIFY(desk->waitForFinished(120000));
            const QByteArray err = desk->readAllStandardError();
            QVERIFY2(desk->exitStatus() == QProcess::NormalExit && desk->exitCode() == 0, err.constData());
            QVERIFY2(err.isEmpty(), err.constData());
            const QJsonObject out = jsonOf(desk->readAllStandardOutput());
            QCOMPARE(out.value("contacts").toInt(), rows);
            added += out.value("added").toInt();
        }
        QCOMPARE(added, qint64(rows));
        QCOMPARE(stats(store).value("contacts").toInt(), rows);

        // And once more, alone: nothing new.
        const Run again = runCli(import, passwordLine(SuperUser));
        QCOMPARE(again.code, 0);
        QCOMPARE(jsonOf(again.out).value("added").toInt(), 0);
        QCOMPARE(stats(store).value("contacts").toInt(), rows);
        QCOMPARE(stats(store).value("badges").toInt(), 3);
    }

    // A folder's CSV files imported; stats as JSON and as text; prune
    // removes the dated contacts before the day and keeps the undated.
    void statsAndPrune()
    {
        TestEnvironment env;
        const QString store = env.filePath("store.sqlite");
        QVERIFY(QDir(env.dir()).mkdir("drawer"));
        writeFile(env.filePath("drawer/a.csv"), csvA);
        writeFile(env.filePath("drawer/b.csv"), csvB);
        writeFile(env.filePath("drawer/notes.txt"), "not a contacts file");
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

        Run run = runCli(QStringList{"store", "import", env.filePath("drawer"), "--store", store} +
                             as(Administrator),
                         passwordLine(Administrator));
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, QStringLiteral("%1: 4 new contacts stored (4 in the file).\n"
                                         "%2: 2 new contacts stored (2 in the file).\n"
                                         "Total: 6 new contacts stored (6 in 2 files).\n")
                              .arg(env.filePath("drawer/a.csv"), env.filePath("drawer/b.csv"))
                              .toLocal8Bit());

        run = runCli(QStringList{"store", "stats", "--json", "--store", store} + as(SuperUser),
                     passwordLine(SuperUser));
        QCOMPARE(run.code, 0);
        QJsonObject shown = jsonOf(run.out);
        QCOMPARE(shown.value("store").toString(), store);
        for (const QJsonValue &badge : shown.value("perBadge").toArray()) {
            const QDateTime last =
                QDateTime::fromString(badge.toObject().value("lastImport").toString(), Qt::ISODate);
            QVERIFY2(last >= before && last <= QDateTime::currentDateTimeUtc(), qPrintable(last.toString()));
            QCOMPARE(last.timeSpec(), Qt::UTC);
        }
        QCOMPARE(stats(store), QJsonDocument::fromJson(R"({
            "badges": 2, "contacts": 6, "undated": 1,
            "first": "2026-03-01 09:00", "last": "2026-03-02 10:00",
            "perBadge": [{"badge": 10, "contacts": 4}, {"badge": 11, "contacts": 2}]})")
                                   .object());

        run = runCli(QStringList{"store", "stats", "--store", store} + as(Administrator),
                     passwordLine(Administrator));
        QCOMPARE(run.code, 0);
        const QList<QByteArray> lines = run.out.split('\n');
        QCOMPARE(lines.mid(0, 7),
                 (QList<QByteArray>{"Store: " + store.toLocal8Bit(), "Badges: 2", "Contacts: 6", "Undated: 1",
                                    "Span: 2026-03-01 09:00 to 2026-03-02 10:00", "",
                                    "BADGE       CONTACTS  LAST IMPORT"}));
        QVERIFY2(lines.at(7).startsWith("0X0000000A         4  20"), lines.at(7));

        // A dry run says what the prune would delete and deletes nothing.
        run = runCli(QStringList{"store", "prune", "--before", "2026-03-02", "--dry-run", "--store", store} +
                         as(Administrator),
                     passwordLine(Administrator));
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out,
                 QByteArray("4 contacts before 2026-03-02 would be removed; nothing was deleted.\n"));
        run = runCli(
            QStringList{"store", "prune", "--before", "2026-03-01", "--dry-run", "--json", "--store", store} +
                as(Administrator),
            passwordLine(Administrator));
        QCOMPARE(run.code, 0);
        QCOMPARE(jsonOf(run.out), QJsonDocument::fromJson(R"({"before": "2026-03-01", "removed": 0,
            "dryRun": true, "wouldRemove": 0})")
                                      .object());
        QCOMPARE(stats(store).value("contacts").toInt(), 6);

        run = runCli(QStringList{"store", "prune", "--before", "2026-03-02", "--store", store} +
                         as(Administrator),
                     passwordLine(Administrator));
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, QByteArray("4 contacts before 2026-03-02 removed.\n"));
        const QJsonObject after = stats(store);
        QCOMPARE(after.value("contacts").toInt(), 2);
        QCOMPARE(after.value("undated").toInt(), 1);
        QCOMPARE(after.value("first").toString(), QString("2026-03-02 10:00"));
    }

    // trace over the two files: the rows, the exact JSON keys, CSV and the
    // table, --onset, --min-minutes, and the undated contact left out.
    void trace_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");

        const QByteArray undated = "kinetrace-cli: 1 undated contact left out\n";
        QTest::newRow("depth 2, JSON") << QStringList{"0x0A", "--depth", "2", "--json"}
                                       << QJsonDocument::fromJson(R"([
            {"tag": 11, "degree": 1, "contacts": 2, "minutes": 20, "peak24h": 20, "close": true,
             "first": "2026-03-01 09:00", "last": "2026-03-01 12:00", "seenBy": "both", "via": null, "name": null, "team": null},
            {"tag": 12, "degree": 1, "contacts": 1, "minutes": 5, "peak24h": 5, "close": false,
             "first": "2026-03-02 10:00", "last": "2026-03-02 10:00", "seenBy": "one", "via": null, "name": null, "team": null},
            {"tag": 13, "degree": 2, "contacts": 1, "minutes": 20, "peak24h": 20, "close": true,
             "first": "2026-03-01 15:00", "last": "2026-03-01 15:00", "seenBy": "one", "via": 11, "name": null, "team": null}])")
                                              .toJson(QJsonDocument::Indented)
                                       << undated;
        QTest::newRow("onset: from two days before") << QStringList{"10", "--onset", "2026-03-04", "--json"}
                                                     << QJsonDocument::fromJson(R"([
            {"tag": 12, "degree": 1, "contacts": 1, "minutes": 5, "peak24h": 5, "close": false,
             "first": "2026-03-02 10:00", "last": "2026-03-02 10:00", "seenBy": "one", "via": null, "name": null, "team": null}])")
                                                            .toJson(QJsonDocument::Indented)
                                                     << undated;
        QTest::newRow("CSV, --min-minutes")
            << QStringList{"0X0000000A", "--csv", "--min-minutes", "15", "--to", "2026-03-01"}
            << QByteArray("tag,degree,contacts,minutes,peak24h,close,first,last,seenBy,via,name,team\n"
                          "11,1,2,20,20,true,2026-03-01 09:00,2026-03-01 12:00,both,,,\n")
            << undated;
        QTest::newRow("table, tag ids as the per-user choice")
            << QStringList{"11"}
            << QByteArray(
                   "TAG         DEGREE  CONTACTS  MINUTES  PEAK24H  CLOSE  FIRST             LAST         "
                   "     SEEN BY  VIA\n"
                   "0X0000000A       1         2       20       20  yes    2026-03-01 09:00  2026-03-01 "
                   "12:00  both\n"
                   "0X0000000D       1         1       20       20  yes    2026-03-01 15:00  2026-03-01 "
                   "15:00  one\n")
            << QByteArray();
        QTest::newRow("table --decimal")
            << QStringList{"0xc", "--decimal"}
            << QByteArray("TAG  DEGREE  CONTACTS  MINUTES  PEAK24H  CLOSE  FIRST    "
                          "         LAST              SEEN BY  VIA\n"
                          "10        1         1        5        5  no     2026-03-02 "
                          "10:00  2026-03-02 10:00  one\n")
            << QByteArray();
        QTest::newRow("table, second degree through whom")
            << QStringList{"10", "--depth", "2", "--decimal", "--min-minutes", "15"}
            << QByteArray("TAG  DEGREE  CONTACTS  MINUTES  PEAK24H  CLOSE  FIRST             LAST    "
                          "          SEEN BY  VIA\n"
                          "11        1         2       20       20  yes    2026-03-01 09:00  2026-03-01 "
                          "12:00  both\n"
                          "13        2         1       20       20  yes    2026-03-01 15:00  2026-03-01 "
                          "15:00  one      11\n")
            << undated;
        QTest::newRow("a tag the store never saw")
            << QStringList{"4242", "--json"} << QByteArray("[\n]\n")
            << QByteArray("kinetrace-cli: Tag 0x1092 is not in the store.\n");
        QTest::newRow("a tag the store never saw, table, decimal")
            << QStringList{"4242", "--decimal"} << QByteArray()
            << QByteArray("kinetrace-cli: Tag 4242 is not in the store.\n");
        QTest::newRow("a known tag without contacts in the days")
            << QStringList{"12", "--from", "2026-04-01", "--to", "2026-04-30"} << QByteArray()
            << QByteArray("kinetrace-cli: No exposed tags between 2026-04-01 and 2026-04-30.\n");
    }

    void trace()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);

        TestEnvironment env;
        const QString store = env.filePath("store.sqlite");
        writeFile(env.filePath("a.csv"), csvA);
        writeFile(env.filePath("b.csv"), csvB);
        env.writeSettings("encounterStore=" + store + "\n");
        const Run import = runCli(
            QStringList{"store", "import", env.filePath("a.csv"), env.filePath("b.csv")} + as(Administrator),
            passwordLine(Administrator));
        QCOMPARE(import.code, 0);

        const Run run = runCli(QStringList{"trace"} + arguments + as(SuperUser), passwordLine(SuperUser));
        QCOMPARE(run.err, err);
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, out);
    }

    // The roster: imported whole (BOM, CR LF, quoting), listed, refused for
    // the End User, a malformed file changing nothing; names then in every
    // form of trace output (JSON and CSV with their new keys and columns at
    // the end) and in the PDF report; the imports and the report audited.
    void peopleAndNames()
    {
        TestEnvironment env;
        const QString store = env.filePath("store.sqlite");
        writeFile(env.filePath("a.csv"), csvA);
        writeFile(env.filePath("b.csv"), csvB);
        env.writeSettings("encounterStore=" + store + "\n");
        QCOMPARE(runCli(QStringList{"store", "import", env.filePath("a.csv"), env.filePath("b.csv")} +
                            as(Administrator),
                        passwordLine(Administrator))
                     .code,
                 0);
        writeFile(env.filePath("people.csv"), "\xEF\xBB\xBFtag,name,team\r\n0x0A,\"Lima, Ana\",Assembly\r\n"
                                              "11,Bo Berg,\r\n0X0000000D,Chen Wu,Logistics\r\n");
        writeFile(env.filePath("bad.csv"), "tag,name,team\n10,Ana Lima,\n12,,Assembly\n");
        writeFile(env.filePath("fewer.csv"), "tag,name,team\n10,Ana Lima,Assembly\n11,Bo Berg,Night shift\n");

        Run run = runCli(QStringList{"store", "people", "import", env.filePath("people.csv")} + as(SuperUser),
                         passwordLine(SuperUser));
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out, QByteArray("Roster replaced: 3 people; 3 added, 0 changed, 0 removed.\n"));
        run = runCli(QStringList{"store", "people", "import", env.filePath("bad.csv")} + as(Administrator),
                     passwordLine(Administrator));
        QCOMPARE(run.code, 7);
        QVERIFY2(run.err.contains("line 3: the name is empty; the roster was not changed."),
                 run.err.constData());
        run = runCli(QStringList{"store", "people", "list", "--json"} + as(Administrator),
                     passwordLine(Administrator));
        QCOMPARE(run.code, 0);
        QCOMPARE(QJsonDocument::fromJson(run.out), QJsonDocument::fromJson(R"([
            {"tag": 10, "name": "Lima, Ana", "team": "Assembly"},
            {"tag": 11, "name": "Bo Berg", "team": null},
            {"tag": 13, "name": "Chen Wu", "team": "Logistics"}])"));
        for (const QStringList &command :
             {QStringList{"store", "people", "list"},
              QStringList{"store", "people", "import", env.filePath("people.csv")}}) {
            run = runCli(command + as(EndUser), passwordLine(EndUser));
            QCOMPARE(run.code, 6);
            QCOMPARE(run.err, QByteArray("kinetrace-cli: User not allowed: the roster of names needs the "
                                         "Administrator or the Super user mode.\n"));
            QCOMPARE(run.out, QByteArray());
        }

        const QStringList trace{"trace", "10", "--depth", "2", "--decimal"};
        run = runCli(trace + QStringList{"--json"} + as(SuperUser), passwordLine(SuperUser));
        QCOMPARE(run.code, 0);
        const QJsonArray rows = QJsonDocument::fromJson(run.out).array();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).toObject().value("name"), QJsonValue("Bo Berg"));
        QCOMPARE(rows.at(0).toObject().value("team"), QJsonValue());
        QCOMPARE(rows.at(1).toObject().value("name"), QJsonValue()); // 12 has no name
        QCOMPARE(rows.at(2).toObject().value("team"), QJsonValue("Logistics"));
        QCOMPARE(rows.at(2).toObject().value("via"), QJsonValue(11));
        run = runCli(trace + QStringList{"--csv"} + as(SuperUser), passwordLine(SuperUser));
        QCOMPARE(run.out,
                 QByteArray("tag,degree,contacts,minutes,peak24h,close,first,last,seenBy,via,name,team\n"
                            "11,1,2,20,20,true,2026-03-01 09:00,2026-03-01 12:00,both,,Bo Berg,\n"
                            "12,1,1,5,5,false,2026-03-02 10:00,2026-03-02 10:00,one,,,\n"
                            "13,2,1,20,20,true,2026-03-01 15:00,2026-03-01 15:00,one,11,Chen Wu,"
                            "Logistics\n"));
        run = runCli(QStringList{"trace", "11", "--decimal"} + as(SuperUser), passwordLine(SuperUser));
        QCOMPARE(run.out,
                 QByteArray("TAG  NAME       DEGREE  CONTACTS  MINUTES  PEAK24H  CLOSE  FIRST             "
                            "LAST              SEEN BY  VIA\n"
                            "10   Lima, Ana       1         2       20       20  yes    2026-03-01 09:00  "
                            "2026-03-01 12:00  both\n"
                            "13   Chen Wu         1         1       20       20  yes    2026-03-01 15:00  "
                            "2026-03-01 15:00  one\n"));

        // The report, with no display to be had.
        if (QStandardPaths::findExecutable("pdftotext").isEmpty())
            QSKIP("pdftotext is not installed (./scripts/install-deps test)");
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        process.setProcessEnvironment(environment);
        const QString pdf = env.filePath("case 10.pdf");
        process.start(cli(),
                      trace + QStringList{"--onset", "2026-03-02", "--report", pdf} + as(Administrator));
        QVERIFY(process.waitForStarted(10000));
        process.write(passwordLine(Administrator));
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.readAllStandardError(), QByteArray("kinetrace-cli: 1 undated contact left out\n"
                                                            "kinetrace-cli: Report written to \"" +
                                                            pdf.toUtf8() + "\"\n"));
        QCOMPARE(process.exitCode(), 0);
        QProcess text;
        text.start("pdftotext", {pdf, "-"});
        QVERIFY(text.waitForFinished(30000));
        const QString report = QString::fromUtf8(text.readAllStandardOutput()).simplified();
        for (const char *expected :
             {"Traced person: Lima, Ana (Assembly), tag 10", "Onset: 2026-03-02", "Dates: from 2026-02-28 on",
              "2 first degree (1 close), 1 second degree (1 close)", "Bo Berg", "Chen Wu"})
            QVERIFY2(report.contains(QLatin1String(expected)), qPrintable(expected + ("\n" + report)));

        // A second import says what changed; the audit has both and the report.
        run = runCli(QStringList{"store", "people", "import", env.filePath("fewer.csv")} + as(Administrator),
                     passwordLine(Administrator));
        QCOMPARE(run.out, QByteArray("Roster replaced: 2 people; 0 added, 2 changed, 1 removed.\n"));
        run =
            runCli(QStringList{"store", "audit", "--json"} + as(Administrator), passwordLine(Administrator));
        QStringList actions;
        for (const QJsonValue &entry : QJsonDocument::fromJson(run.out).array())
            actions << entry.toObject().value("action").toString();
        QCOMPARE(actions.filter("people import").size(), 2);
        QCOMPARE(actions.filter("report").size(), 1);
        QVERIFY(!run.out.contains("Lima"));
    }

    // A database that is not a store is refused by every command and left as
    // it was; a reading command never makes a store; a new store is private.
    void verdictsFromOutside()
    {
        TestEnvironment env;
        writeFile(env.filePath("a.csv"), csvA);
        const QString app = env.filePath("app.sqlite");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "app");
            db.setDatabaseName(app);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec("CREATE TABLE people (id, name)"));
            db.close();
        }
        QSqlDatabase::removeDatabase("app");
        const QByteArray before = readFile(app);
        const QString foreign =
            QStringLiteral("kinetrace-cli: The database \"%1\" is not an encounters store "
                           "(its tables: people); it was left unchanged.\n")
                .arg(app);
        for (const QStringList &command : {QStringList{"store", "stats"}, QStringList{"trace", "10"},
                                           QStringList{"store", "import", env.filePath("a.csv")},
                                           QStringList{"store", "prune", "--before", "2026-01-01"}}) {
            const Run run = runCli(command + QStringList{"--store", app} + as(Administrator),
                                   passwordLine(Administrator));
            QCOMPARE(run.code, 9);
            QCOMPARE(QString::fromLocal8Bit(run.err), foreign);
            QCOMPARE(readFile(app), before);
        }

        // An empty file: read, refused and still empty; an import makes the store.
        const QString empty = env.filePath("empty.sqlite");
        writeFile(empty, QByteArray());
        for (const QStringList &command : {QStringList{"store", "stats"}, QStringList{"trace", "10"}}) {
            const Run run = runCli(command + QStringList{"--store", empty} + as(Administrator),
                                   passwordLine(Administrator));
            QCOMPARE(run.code, 9);
            QCOMPARE(QString::fromLocal8Bit(run.err),
                     QStringLiteral("kinetrace-cli: The encounters store \"%1\" is empty: nothing was stored "
                                    "yet.\n")
                         .arg(empty));
            QCOMPARE(QFileInfo(empty).size(), qint64(0));
        }

        // Made by an import, 0600 under a umask that would let everyone read.
        const QString fresh = env.filePath("fresh.sqlite");
        QProcess shell;
        shell.start("/bin/sh",
                    {"-c", "umask 000; exec \"$0\" \"$@\"", cli(), "store", "import", env.filePath("a.csv"),
                     "--store", fresh, "--mode", "administrator", "--password-stdin"});
        QVERIFY(shell.waitForStarted());
        shell.write(passwordLine(Administrator));
        shell.closeWriteChannel();
        QVERIFY(shell.waitForFinished(60000));
        QCOMPARE(shell.exitCode(), 0);
        struct stat file;
        QVERIFY(stat(QFile::encodeName(fresh).constData(), &file) == 0);
        QCOMPARE(file.st_mode & 0777, mode_t(0600));
    }

    // An import the disk cannot take (a file size limit stands in for a full
    // disk): one line, exit 9, and the store it had begun is gone.
    void importOnAFullDisk()
    {
        TestEnvironment env;
        QByteArray csv = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";
        for (int i = 0; i < 20000; ++i)
            csv += QStringLiteral("%1,%2,%3,2026-03-%4,\"%5:%6\"\n")
                       .arg(1 + i % 7)
                       .arg(100 + i % 300)
                       .arg(1 + i % 30)
                       .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                       .arg(i % 24, 2, 10, QLatin1Char('0'))
                       .arg(i % 60, 2, 10, QLatin1Char('0'))
                       .toLatin1();
        writeFile(env.filePath("big.csv"), csv);
        const QString store = env.filePath("full.sqlite");
        QProcess shell;
        // 128 blocks of 512 bytes: the schema fits, the contacts do not.
        shell.start("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 128; exec \"$0\" \"$@\"", cli(), "store",
                                "import", env.filePath("big.csv"), "--store", store, "--mode",
                                "administrator", "--password-stdin"});
        QVERIFY(shell.waitForStarted());
        shell.write(passwordLine(Administrator));
        shell.closeWriteChannel();
        QVERIFY(shell.waitForFinished(60000));
        const QByteArray err = shell.readAllStandardError();
        QCOMPARE(shell.exitCode(), 9);
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.startsWith("kinetrace-cli: " + env.filePath("big.csv").toLocal8Bit() +
                                ": The encounters store"),
                 err.constData());
        QVERIFY(!QFile::exists(store));
        QVERIFY(!QFile::exists(store + "-journal"));
    }

    // Who imported, traced and pruned, with what, for the Administrator; the
    // retention and prunes leave it whole.
    void audit()
    {
        TestEnvironment env;
        const QString store = env.filePath("store.sqlite");
        writeFile(env.filePath("a.csv"), csvA);
        env.writeSettings("encounterStore=" + store + "\n");
        QCOMPARE(runCli(QStringList{"store", "import", env.filePath("a.csv")} + as(SuperUser),
                        passwordLine(SuperUser))
                     .code,
                 0);
        QCOMPARE(
            runCli(QStringList{"trace", "0x0B", "--depth", "2", "--from", "2026-03-01"} + as(Administrator),
                   passwordLine(Administrator))
                .code,
            0);
        QCOMPARE(runCli(QStringList{"store", "prune", "--before", "2099-01-01"} + as(SuperUser),
                        passwordLine(SuperUser))
                     .code,
                 0);
        Run run =
            runCli(QStringList{"store", "audit", "--json"} + as(Administrator), passwordLine(Administrator));
        QCOMPARE(run.code, 0);
        const QJsonArray entries = QJsonDocument::fromJson(run.out).array();
        QCOMPARE(entries.size(), 3);
        QStringList got;
        for (const QJsonValue &value : entries) {
            QJsonObject entry = value.toObject();
            QVERIFY(QDateTime::fromString(entry.take("time").toString(), Qt::ISODateWithMs).isValid());
            QVERIFY(!entry.take("user").toString().isEmpty());
            QVERIFY(!entry.take("host").toString().isEmpty());
            got << QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
        }
        QCOMPARE(
            got,
            (QStringList{
                R"({"action":"import","mode":"Super user","parameters":{"added":4,"badges":[10],)"
                R"("contacts":4,"keptOut":0,"pruned":0,"retentionDays":0},"rows":4})",
                R"({"action":"trace","mode":"Administrator","parameters":{"depth":2,)"
                R"("from":"2026-03-01","minMinutes":0,"tag":11},"rows":2})",
                R"({"action":"prune","mode":"Super user","parameters":{"before":"2099-01-01"},"rows":3})",
            }));
        run = runCli(QStringList{"store", "audit"} + as(Administrator), passwordLine(Administrator));
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.startsWith("TIME (UTC)           USER  HOST"), run.out.constData());
        QCOMPARE(run.out.count('\n'), 4);
        run = runCli(QStringList{"store", "audit", "--since", "2099-01-01"} + as(Administrator),
                     passwordLine(Administrator));
        QCOMPARE(run.code, 0);
        QVERIFY(run.out.isEmpty());
        QCOMPARE(run.err, QByteArray("kinetrace-cli: The audit holds nothing since 2099-01-01.\n"));
    }

    // Text groups its numbers and says one or many; JSON keeps plain numbers.
    void numbersInWords()
    {
        TestEnvironment env;
        const QString store = env.filePath("store.sqlite");
        QByteArray csv = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";
        for (int i = 0; i < 1200; ++i)
            csv += QStringLiteral("1,%1,5,2026-03-%2,\"10:00\"\n")
                       .arg(2 + i % 40)
                       .arg(1 + i / 40, 2, 10, QLatin1Char('0'))
                       .toLatin1();
        writeFile(env.filePath("many.csv"), csv);
        writeFile(env.filePath("one.csv"),
                  "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n1,2,5,2026-04-01,\"10:00\"\n");
        Run run = runCli(QStringList{"store", "import", env.filePath("many.csv"), env.filePath("one.csv"),
                                     "--store", store} +
                             as(Administrator),
                         passwordLine(Administrator));
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, QStringLiteral("%1: 1,200 new contacts stored (1,200 in the file).\n"
                                         "%2: 1 new contact stored (1 in the file).\n"
                                         "Total: 1,201 new contacts stored (1,201 in 2 files).\n")
                              .arg(env.filePath("many.csv"), env.filePath("one.csv"))
                              .toLocal8Bit());
        run = runCli(QStringList{"store", "stats", "--store", store} + as(Administrator),
                     passwordLine(Administrator));
        QVERIFY2(run.out.contains("\nContacts: 1,201\n"), run.out.constData());
        QCOMPARE(stats(store).value("contacts").toInt(), 1201);
        run = runCli(QStringList{"trace", "1", "--store", store, "--csv"} + as(Administrator),
                     passwordLine(Administrator));
        QVERIFY2(run.out.contains("\n2,1,31,155,5,false,"), run.out.constData());
    }

    // On PostgreSQL too every failure is one line: the server's notices
    // are kept out of standard error and Qt's words are left out.
    void oneLineErrors()
    {
        QString why;
        if (!TestStore::postgresAvailable(&why))
            QSKIP(qPrintable(why));
        TestEnvironment env;
        const QString store = TestStore::postgresUrl(QStringLiteral("tst_clistore_lines"));
        writeFile(env.filePath("a.csv"), csvA);
        const QStringList import =
            QStringList{"store", "import", env.filePath("a.csv"), "--store", store} + as(Administrator);
        QCOMPARE(runCli(import, passwordLine(Administrator)).code, 0);
        {
            QString error;
            const StoreLocation l = StoreLocation::parse(store, &error);
            QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "raw");
            db.setHostName(l.host);
            if (l.port > 0)
                db.setPort(l.port);
            db.setDatabaseName(l.database);
            db.setUserName(l.user);
            db.setConnectOptions(l.options);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN "
                           "RAISE WARNING E'terminating connection\\n\\tsoon'; "
                           "RAISE EXCEPTION E'could not extend file:\\n\\tNo space left on device'; "
                           "END $$ LANGUAGE plpgsql"));
            QVERIFY(q.exec(
                "CREATE TRIGGER refuse BEFORE INSERT ON contacts FOR EACH ROW EXECUTE FUNCTION refuse()"));
            db.close();
        }
        QSqlDatabase::removeDatabase("raw");
        writeFile(env.filePath("b.csv"), csvB);
        const Run run = runCli(QStringList{"store", "import", env.filePath("b.csv"), "--store", store} +
                                   as(Administrator),
                               passwordLine(Administrator));
        QCOMPARE(run.code, 9);
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(!run.err.contains("WARNING") && !run.err.contains('\t') && !run.err.contains("QPSQL"),
                 run.err.constData());
        QVERIFY2(run.err.contains("could not extend file: No space left on device"), run.err.constData());
    }

    // Refused before the store is touched: the mode, no store, a password in
    // --store, and arguments; the code and the one line on standard error.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message"); // a regular expression for the whole line

        const QStringList admin = as(Administrator);
        const QByteArray adminPassword = passwordLine(Administrator);
        const QString endUser =
            "User not allowed: the encounters store needs the Administrator or the Super user "
            "mode\\.";
        QTest::newRow("end user: stats")
            << (QStringList{"store", "stats"} + as(EndUser)) << passwordLine(EndUser) << 6 << endUser;
        QTest::newRow("end user: import") << (QStringList{"store", "import", "{dir}/a.csv"} + as(EndUser))
                                          << passwordLine(EndUser) << 6 << endUser;
        QTest::newRow("end user: trace")
            << (QStringList{"trace", "10"} + as(EndUser)) << passwordLine(EndUser) << 6 << endUser;
        QTest::newRow("wrong password")
            << (QStringList{"store", "prune", "--before", "2027-01-01"} + admin) << QByteArray("quillfern \n")
            << 6 << "Invalid administrator password";
        QTest::newRow("no --mode") << QStringList{"store", "stats"} << QByteArray() << 2
                                   << "--mode is needed: administrator or super-user";
        QTest::newRow("no store set: stats")
            << (QStringList{"store", "stats", "--no-store"} + admin) << adminPassword << 9 << "{setup}";
        QTest::newRow("no store set: trace")
            << (QStringList{"trace", "10", "--no-store"} + admin) << adminPassword << 9 << "{setup}";
        QTest::newRow("a store file that is not there")
            << (QStringList{"trace", "10", "--store", "{dir}/typo.sqlite"} + admin) << adminPassword << 9
            << "The encounters store \".*/typo.sqlite\" does not exist: nothing was stored yet\\.";
        QTest::newRow("a password in --store")
            << (QStringList{"store", "stats", "--store", "postgresql://desk:hunter2secret@db.example/kt"} +
                admin)
            << adminPassword << 2
            << "--store: The encounters store URL must not contain a password: put it in the PostgreSQL "
               "password "
               "file \\(~/.pgpass\\) or in PGPASSWORD\\.";
        QTest::newRow("a password in --store of another command")
            << QStringList{"ports", "--store", "postgres://desk@db.example/kt?password=hunter2secret"}
            << QByteArray() << 2 << "--store: The encounters store URL must not contain a password: .*";
        QTest::newRow("--store and --no-store")
            << (QStringList{"store", "stats", "--store", "{dir}/store.sqlite", "--no-store"} + admin)
            << adminPassword << 2 << "--store and --no-store exclude each other \\(see --help\\)";
        QTest::newRow("store without a step") << (QStringList{"store"} + admin) << adminPassword << 2
                                              << "store needs import, stats, prune, audit or people.*";
        QTest::newRow("unknown store step") << (QStringList{"store", "vacuum"} + admin) << adminPassword << 2
                                            << "unknown store step \"vacuum\".*";
        QTest::newRow("import without files") << (QStringList{"store", "import"} + admin) << adminPassword
                                              << 2 << "store import needs FILE.csv or DIR.*";
        QTest::newRow("import of a file that is not there")
            << (QStringList{"store", "import", "{dir}/a.csv", "{dir}/missing.csv"} + admin) << adminPassword
            << 7 << "cannot read \".*/missing.csv\": no such file or directory";
        QTest::newRow("prune without --before") << (QStringList{"store", "prune"} + admin) << adminPassword
                                                << 2 << "store prune needs --before DATE.*";
        QTest::newRow("prune before no day")
            << (QStringList{"store", "prune", "--before", "2026-02-30"} + admin) << adminPassword << 2
            << "--before needs a date YYYY-MM-DD.*";
        QTest::newRow("trace without a tag")
            << (QStringList{"trace"} + admin) << adminPassword << 2 << "trace needs a TAG.*";
        QTest::newRow("tag past 16 bits")
            << (QStringList{"trace", "65536"} + admin) << adminPassword << 2
            << "\"65536\" is no tag id: a number from 0 to 65535, or 0x0 to 0xFFFF.*";
        QTest::newRow("tag not hexadecimal")
            << (QStringList{"trace", "0x1G"} + admin) << adminPassword << 2 << "\"0x1G\" is no tag id.*";
        QTest::newRow("tag with a sign") << (QStringList{"trace"} + admin + QStringList{"--", "-10"})
                                         << adminPassword << 2 << "\"-10\" is no tag id.*";
        QTest::newRow("--onset with --from")
            << (QStringList{"trace", "10", "--onset", "2026-03-04", "--from", "2026-03-01"} + admin)
            << adminPassword << 2 << "--onset and --from exclude each other.*";
        QTest::newRow("a date in another form") << (QStringList{"trace", "10", "--from", "1.3.2026"} + admin)
                                                << adminPassword << 2 << "--from needs a date YYYY-MM-DD.*";
        QTest::newRow("--to before --onset's --from")
            << (QStringList{"trace", "10", "--onset", "2026-03-04", "--to", "2026-03-01"} + admin)
            << adminPassword << 2
            << "The range ends before it begins: from 2026-03-02 to 2026-03-01 \\(see --help\\)";
        QTest::newRow("--from after --to")
            << (QStringList{"trace", "10", "--from", "2026-03-05", "--to", "2026-03-01"} + admin)
            << adminPassword << 2
            << "The range ends before it begins: from 2026-03-05 to 2026-03-01 \\(see --help\\)";
        QTest::newRow("super user: audit")
            << (QStringList{"store", "audit"} + as(SuperUser)) << passwordLine(SuperUser) << 6
            << "User not allowed: the encounters store's audit needs the Administrator mode\\.";
        QTest::newRow("end user: audit")
            << (QStringList{"store", "audit"} + as(EndUser)) << passwordLine(EndUser) << 6
            << "User not allowed: the encounters store's audit needs the Administrator mode\\.";
        QTest::newRow("audit without --mode")
            << QStringList{"store", "audit"} << QByteArray() << 2 << "--mode is needed: administrator";
        QTest::newRow("--dry-run with stats") << (QStringList{"store", "stats", "--dry-run"} + admin)
                                              << adminPassword << 2 << "--dry-run belongs to store prune.*";
        QTest::newRow("--since with prune")
            << (QStringList{"store", "prune", "--before", "2026-01-01", "--since", "2026-01-01"} + admin)
            << adminPassword << 2 << "--since belongs to store audit.*";
        QTest::newRow("audit since no day") << (QStringList{"store", "audit", "--since", "yesterday"} + admin)
                                            << adminPassword << 2 << "--since needs a date YYYY-MM-DD.*";
        QTest::newRow("--depth 3") << (QStringList{"trace", "10", "--depth", "3"} + admin) << adminPassword
                                   << 2 << "--depth is 1 or 2.*";
        QTest::newRow("negative --min-minutes")
            << (QStringList{"trace", "10", "--min-minutes", "-1"} + admin) << adminPassword << 2
            << "--min-minutes needs a whole number of at least 0.*";
        QTest::newRow("--json and --csv") << (QStringList{"trace", "10", "--json", "--csv"} + admin)
                                          << adminPassword << 2 << "--json and --csv exclude each other.*";
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QFETCH(QString, message);

        TestEnvironment env;
        const QString store = env.filePath("store.sqlite");
        writeFile(env.filePath("a.csv"), csvA);
        env.writeSettings("encounterStore=" + store + "\n");
        QCOMPARE(runCli(QStringList{"store", "import", env.filePath("a.csv")} + as(Administrator),
                        passwordLine(Administrator))
                     .code,
                 0);
        const QByteArray stored = readFile(store);
        QVERIFY(!stored.isEmpty());

        QStringList args;
        for (QString a : arguments)
            args << a.replace("{dir}", env.dir());
        const Run run = runCli(QStringList{"--log", env.filePath("log.txt")} + args, input);
        if (message == "{setup}")
            message = QRegularExpression::escape(storeSetupHelp(env.settingsPath()));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern("kinetrace-cli: " + message + "\n"))
                     .match(QString::fromLocal8Bit(run.err))
                     .hasMatch(),
                 run.err.constData());
        QCOMPARE(run.code, code);
        QVERIFY(run.out.isEmpty());
        QCOMPARE(readFile(store), stored);
        // A password given in --store is repeated nowhere.
        QVERIFY(!run.err.contains("hunter2secret"));
        QVERIFY(!env.readLog().contains("hunter2secret"));
        QVERIFY(!readFile(env.filePath("log.txt")).contains("hunter2secret"));
    }
};

QTEST_MAIN(TestCliStore)
#include "tst_clistore.moc"

#include "store/encounterstore.h"
#include "store/storesettings.h"
#include "teststore.h"

#include "export/contactlist.h"
#include "export/csvexport.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// Contacts as compact lines: "badge tag minutes YYYY-MM-DD hh:mm", or
// "badge tag minutes -" for a contact without a date.
static ContactList contacts(const QStringList &lines)
{
    QByteArray csv = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char(' '));
        const bool dated = f.value(3) != QLatin1String("-");
        csv += QStringLiteral("%1,%2,%3,%4,\"%5\"\n")
                   .arg(f[0], f[1], f[2], dated ? f[3] : QString(), dated ? f[4] : QString())
                   .toLatin1();
    }
    QString error;
    const ContactList list = ContactList::fromCsv(csv, &error);
    if (!error.isEmpty())
        qFatal("bad fixture: %s", qPrintable(error));
    return list;
}

static QString rowText(const TraceRow &r)
{
    return QStringLiteral("%1 d%2 n%3 m%4 p%5 %6 %7 .. %8 %9")
        .arg(r.tag)
        .arg(r.degree)
        .arg(r.contacts)
        .arg(r.minutes)
        .arg(r.peak24h)
        .arg(r.close ? "close" : "-", wallMinuteText(r.first), wallMinuteText(r.last),
             r.seenByBoth ? "both" : "one");
}

class TestEncounterStore : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    int serial = 0;

    // A new, empty store of the row's backend.
    QString freshStore()
    {
        const QString backend = QTest::currentDataTag()
                                    ? QString::fromLatin1(QTest::currentDataTag()).section(':', 0, 0)
                                    : QStringLiteral("sqlite");
        if (backend == QLatin1String("postgres")) {
            QString why;
            if (!TestStore::postgresAvailable(&why))
                return QString();
            return TestStore::postgresUrl(QStringLiteral("tst_encounterstore"));
        }
        return dir.filePath(QStringLiteral("store%1.sqlite").arg(++serial));
    }

    // Every case once per backend.
    template<typename AddRows> void perBackend(AddRows addRows)
    {
        for (const char *backend : {"sqlite", "postgres"})
            addRows(backend);
    }

    bool openStore(EncounterStore &store, const QString &where)
    {
        QString error;
        const StoreLocation location = StoreLocation::parse(where, &error);
        if (!store.open(location, &error)) {
            qWarning() << error;
            return false;
        }
        return true;
    }

#define FRESH_STORE(store)                                                                                   \
    const QString where = freshStore();                                                                      \
    if (where.isEmpty())                                                                                     \
        QSKIP("no PostgreSQL test server: run through ctest");                                               \
    EncounterStore store;                                                                                    \
    QVERIFY(openStore(store, where))

private slots:
    void trace_data();
    void trace();
    void importIsIdempotent_data();
    void importIsIdempotent();
    void downloadAndItsCsvAreOneImport();
    void retentionAndPrune_data()
    {
        backends();
    }
    void retentionAndPrune();
    void upgrade();
    void refusesForeignAndNewer();
    void location_data();
    void location();

private:
    void backends()
    {
        QTest::addColumn<int>("unused");
        perBackend([](const char *b) { QTest::newRow(qPrintable(QStringLiteral("%1:").arg(b))) << 0; });
    }
};

// Tag 1 is traced in every case; the close threshold is 15 minutes.
void TestEncounterStore::trace_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("range"); // "from to", "-" for unbounded
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("minMinutes");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("undated");

    struct Case
    {
        const char *name;
        QStringList stored;
        const char *range;
        int depth, minMinutes;
        QStringList rows;
        int undated;
    };
    const QList<Case> cases = {
        {"logged by one side",
         {"1 2 20 2026-03-02 09:00"},
         "-",
         1,
         0,
         {"2 d1 n1 m20 p20 close 2026-03-02 09:00 .. 2026-03-02 09:00 one"},
         0},
        {"logged by the other side only",
         {"2 1 20 2026-03-02 09:00"},
         "-",
         1,
         0,
         {"2 d1 n1 m20 p20 close 2026-03-02 09:00 .. 2026-03-02 09:00 one"},
         0},
        {"logged by both within 2 minutes is one contact",
         {"1 2 18 2026-03-02 09:00", "2 1 20 2026-03-02 09:02"},
         "-",
         1,
         0,
         {"2 d1 n1 m20 p20 close 2026-03-02 09:00 .. 2026-03-02 09:00 both"},
         0},
        {"equal starts pair the same whatever the order stored",
         {"1 2 30 2026-03-02 09:00", "1 2 10 2026-03-02 09:00", "2 1 12 2026-03-02 09:01"},
         "-",
         1,
         0,
         {"2 d1 n2 m42 p42 close 2026-03-02 09:00 .. 2026-03-02 09:00 both"},
         0},
        {"equal starts, stored the other way round",
         {"2 1 12 2026-03-02 09:01", "1 2 10 2026-03-02 09:00", "1 2 30 2026-03-02 09:00"},
         "-",
         1,
         0,
         {"2 d1 n2 m42 p42 close 2026-03-02 09:00 .. 2026-03-02 09:00 both"},
         0},
        {"3 minutes apart are two contacts",
         {"1 2 10 2026-03-02 09:00", "2 1 10 2026-03-02 09:03"},
         "-",
         1,
         0,
         {"2 d1 n2 m20 p20 close 2026-03-02 09:00 .. 2026-03-02 09:03 one"},
         0},
        {"undated contacts are left out and counted",
         {"1 2 10 -", "3 1 10 -", "1 2 5 2026-03-02 09:00", "4 5 10 -"},
         "-",
         1,
         0,
         {"2 d1 n1 m5 p5 - 2026-03-02 09:00 .. 2026-03-02 09:00 one"},
         2},
        {"the date bounds are whole days",
         {"1 2 5 2026-03-01 23:59", "1 2 5 2026-03-02 00:00", "1 2 5 2026-03-02 23:59",
          "1 2 5 2026-03-03 00:00", "1 3 5 2026-03-03 00:00"},
         "2026-03-02 2026-03-02",
         1,
         0,
         {"2 d1 n2 m10 p10 - 2026-03-02 00:00 .. 2026-03-02 23:59 one"},
         0},
        {"three 5-minute contacts within 24 hours add up",
         {"1 3 5 2026-03-02 09:00", "1 3 5 2026-03-02 15:00", "3 1 5 2026-03-03 08:59"},
         "-",
         1,
         0,
         {"3 d1 n3 m15 p15 close 2026-03-02 09:00 .. 2026-03-03 08:59 one"},
         0},
        {"three spread over three days do not",
         {"1 3 5 2026-03-02 09:00", "1 3 5 2026-03-03 10:00", "1 3 5 2026-03-04 11:00"},
         "-",
         1,
         0,
         {"3 d1 n3 m15 p5 - 2026-03-02 09:00 .. 2026-03-04 11:00 one"},
         0},
        {"24 hours later starts a new window",
         {"1 3 10 2026-03-02 09:00", "1 3 10 2026-03-03 09:00"},
         "-",
         1,
         0,
         {"3 d1 n2 m20 p10 - 2026-03-02 09:00 .. 2026-03-03 09:00 one"},
         0},
        {"second degree counts from the first meeting",
         {"1 2 20 2026-03-05 10:00", "2 3 30 2026-03-04 10:00", "4 2 10 2026-03-05 10:00",
          "2 4 10 2026-03-05 10:01", "2 5 3 2026-03-06 10:00"},
         "-",
         2,
         0,
         {"2 d1 n1 m20 p20 close 2026-03-05 10:00 .. 2026-03-05 10:00 one",
          "4 d2 n1 m10 p10 - 2026-03-05 10:00 .. 2026-03-05 10:00 both",
          "5 d2 n1 m3 p3 - 2026-03-06 10:00 .. 2026-03-06 10:00 one"},
         0},
        {"depth 1 has no second degree",
         {"1 2 20 2026-03-05 10:00", "2 4 10 2026-03-06 10:00"},
         "-",
         1,
         0,
         {"2 d1 n1 m20 p20 close 2026-03-05 10:00 .. 2026-03-05 10:00 one"},
         0},
        {"a tag met directly stays first degree",
         {"1 2 20 2026-03-05 10:00", "1 3 5 2026-03-05 11:00", "2 3 30 2026-03-06 10:00"},
         "-",
         2,
         0,
         {"2 d1 n1 m20 p20 close 2026-03-05 10:00 .. 2026-03-05 10:00 one",
          "3 d1 n1 m5 p5 - 2026-03-05 11:00 .. 2026-03-05 11:00 one"},
         0},
        {"second degree sums over first-degree tags and ends at the range",
         {"1 2 20 2026-03-05 10:00", "1 3 20 2026-03-05 11:00", "2 6 10 2026-03-05 12:00",
          "6 3 10 2026-03-05 13:00", "3 6 10 2026-03-07 13:00"},
         "2026-03-05 2026-03-06",
         2,
         0,
         {"2 d1 n1 m20 p20 close 2026-03-05 10:00 .. 2026-03-05 10:00 one",
          "3 d1 n1 m20 p20 close 2026-03-05 11:00 .. 2026-03-05 11:00 one",
          "6 d2 n2 m20 p20 close 2026-03-05 12:00 .. 2026-03-05 13:00 one"},
         0},
        {"sorted by degree, then peak, then minutes; minimum minutes filters by peak",
         {"1 2 6 2026-03-02 09:00", "1 2 6 2026-03-04 09:00", "1 3 10 2026-03-02 09:00",
          "1 4 2 2026-03-02 09:00", "1 5 8 2026-03-02 09:00"},
         "-",
         1,
         7,
         {"3 d1 n1 m10 p10 - 2026-03-02 09:00 .. 2026-03-02 09:00 one",
          "5 d1 n1 m8 p8 - 2026-03-02 09:00 .. 2026-03-02 09:00 one"},
         0},
        {"equal peaks: more minutes first",
         {"1 2 6 2026-03-02 09:00", "1 2 6 2026-03-04 09:00", "1 3 6 2026-03-02 09:00"},
         "-",
         1,
         0,
         {"2 d1 n2 m12 p6 - 2026-03-02 09:00 .. 2026-03-04 09:00 one",
          "3 d1 n1 m6 p6 - 2026-03-02 09:00 .. 2026-03-02 09:00 one"},
         0},
        {"a badge that never met the traced tag", {"2 3 20 2026-03-02 09:00"}, "-", 2, 0, {}, 0},
    };
    perBackend([&](const char *backend) {
        for (const Case &c : cases)
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(backend, c.name)))
                << c.stored << QString::fromLatin1(c.range) << c.depth << c.minMinutes << c.rows << c.undated;
    });
}

void TestEncounterStore::trace()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, range);
    QFETCH(int, depth);
    QFETCH(int, minMinutes);
    QFETCH(QStringList, rows);
    QFETCH(int, undated);
    FRESH_STORE(store);

    EncounterStore::ImportResult imported;
    QString error;
    QVERIFY2(store.import(contacts(stored), &imported, &error), qPrintable(error));
    QCOMPARE(imported.added, qint64(stored.size()));

    TraceQuery query;
    query.tag = 1;
    query.depth = depth;
    query.minMinutes = minMinutes;
    if (range != QLatin1String("-")) {
        query.from = QDate::fromString(range.section(' ', 0, 0), Qt::ISODate);
        query.to = QDate::fromString(range.section(' ', 1, 1), Qt::ISODate);
    }
    TraceResult result;
    QVERIFY2(store.trace(query, &result, &error), qPrintable(error));
    QStringList got;
    for (const TraceRow &r : qAsConst(result.rows))
        got << rowText(r);
    QCOMPARE(got, rows);
    QCOMPARE(result.undated, qint64(undated));

    // The store only narrows what is read: the rule over every record gives the same.
    QVector<Encounter> all;
    const ContactList list = contacts(stored);
    for (int i = 0; i < list.size(); ++i) {
        const ContactList::Row &r = list.row(i);
        all.append({r.ownTag, r.contactTag,
                    r.day == ContactList::noDay ? undatedMinute : wallMinute(r.day, r.minuteOfDay),
                    r.duration});
    }
    QStringList scanned;
    for (const TraceRow &r : computeTrace(all, query).rows)
        scanned << rowText(r);
    QCOMPARE(scanned, rows);
}

void TestEncounterStore::importIsIdempotent_data()
{
    backends();
}

void TestEncounterStore::importIsIdempotent()
{
    FRESH_STORE(store);
    // Two equal rows of one download are two contacts; the undated one too.
    const ContactList download = contacts(
        {"7 8 5 2026-03-02 09:00", "7 8 5 2026-03-02 09:00", "7 9 5 -", "7 9 5 -", "8 7 5 2026-03-02 09:01"});
    EncounterStore::ImportResult first, again;
    QString error;
    QVERIFY2(store.import(download, &first, &error), qPrintable(error));
    QCOMPARE(first.contacts, qint64(5));
    QCOMPARE(first.added, qint64(5));
    QVERIFY2(store.import(download, &again, &error), qPrintable(error));
    QCOMPARE(again.added, qint64(0));

    // A later download of the same badge holds the old records and new ones.
    const ContactList later = contacts(
        {"7 8 5 2026-03-02 09:00", "7 8 5 2026-03-02 09:00", "7 8 5 2026-03-02 09:00", "7 9 5 -", "7 9 5 -"});
    QVERIFY2(store.import(later, &again, &error), qPrintable(error));
    QCOMPARE(again.added, qint64(1));

    // A second connection (another desk) sees the same store.
    EncounterStore other;
    QVERIFY(openStore(other, where));
    EncounterStore::Stats stats;
    QVERIFY2(other.stats(&stats, &error), qPrintable(error));
    QCOMPARE(stats.contacts, qint64(6));
    QCOMPARE(stats.undated, qint64(2));
    QCOMPARE(stats.badges, qint64(2));
    QCOMPARE(wallMinuteText(stats.first), QStringLiteral("2026-03-02 09:00"));
    QCOMPARE(wallMinuteText(stats.last), QStringLiteral("2026-03-02 09:01"));
    QCOMPARE(stats.perBadge.size(), 2);
    QCOMPARE(stats.perBadge[0].badge, quint16(7));
    QCOMPARE(stats.perBadge[0].contacts, qint64(5));
    QVERIFY(stats.perBadge[0].lastImport.isValid());
    QVector<quint16> tags;
    QVERIFY2(other.tags(&tags, &error), qPrintable(error));
    QCOMPARE(tags, (QVector<quint16>{7, 8, 9}));
}

void TestEncounterStore::downloadAndItsCsvAreOneImport()
{
    // The same records from the badge, from its hex CSV and from its decimal
    // CSV, including a date the badge cannot have and the clock-change hour.
    QVector<Packet> packets;
    Packet p;
    p.rfTagId = 21;
    p.contactDuration = 31; // 15 minutes in the CSV
    p.year = 2026;
    p.month = 3;
    p.timestamp1 = quint16((10 << 11) | (20 << 6) | 46);
    packets << p << p;
    p.month = 13; // no such date
    packets << p;
    p.month = 3;
    p.timestamp1 = quint16((29 << 11) | (2 << 6) | 30);
    packets << p;
    RecordList records;
    records.append(0, 0x2A, packets);

    const QString where = dir.filePath(QStringLiteral("one-import.sqlite"));
    EncounterStore store;
    QVERIFY(openStore(store, where));
    EncounterStore::ImportResult result;
    QString error;
    QVERIFY2(store.import(ContactList::fromRecords(records, false), &result, &error), qPrintable(error));
    QCOMPARE(result.added, qint64(4));
    for (bool decimal : {false, true}) {
        const ContactList fromFile = ContactList::fromCsv(CsvExport::build(records, decimal), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(store.import(fromFile, &result, &error), qPrintable(error));
        QCOMPARE(result.contacts, qint64(4));
        QCOMPARE(result.added, qint64(0));
    }
}

void TestEncounterStore::retentionAndPrune()
{
    FRESH_STORE(store);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString old = QDate::currentDate().addDays(-40).toString(Qt::ISODate);
    EncounterStore::ImportResult result;
    QString error;
    QVERIFY2(store.import(contacts({"1 2 5 " + old + " 10:00", "1 2 5 " + today + " 10:00", "1 2 5 -"}),
                          &result, &error),
             qPrintable(error));
    QCOMPARE(result.added, qint64(3));

    // Older than the retention: deleted, and not stored again by a new import.
    store.setRetentionDays(30);
    QVERIFY2(
        store.import(contacts({"1 2 5 " + old + " 10:00", "1 3 5 " + today + " 11:00"}), &result, &error),
        qPrintable(error));
    QCOMPARE(result.added, qint64(1));
    QCOMPARE(result.pruned, qint64(1));

    qint64 removed = -1;
    QVERIFY2(store.prune(QDate::currentDate(), &removed, &error), qPrintable(error));
    QCOMPARE(removed, qint64(0));
    QVERIFY2(store.prune(QDate::currentDate().addDays(1), &removed, &error), qPrintable(error));
    QCOMPARE(removed, qint64(2));
    EncounterStore::Stats stats;
    QVERIFY2(store.stats(&stats, &error), qPrintable(error));
    QCOMPARE(stats.contacts, qint64(1)); // the undated one is never pruned
    QCOMPARE(stats.undated, qint64(1));
    QCOMPARE(stats.first, undatedMinute);
}

void TestEncounterStore::upgrade()
{
    // An empty database becomes a store of the current schema.
    const QString path = dir.filePath(QStringLiteral("upgrade.sqlite"));
    {
        EncounterStore store;
        QVERIFY(openStore(store, dir.filePath(QStringLiteral("empty.sqlite"))));
        QCOMPARE(store.storedVersion(), EncounterStore::schemaVersion);
    }
    // A store of the first schema, with contacts, keeps them and gains the rest.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const char *sql : {"CREATE TABLE kinetrace_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                                "CREATE TABLE contacts (badge INTEGER NOT NULL, tag INTEGER NOT NULL, "
                                "start_minute BIGINT NOT NULL, "
                                "minutes INTEGER NOT NULL, occurrence INTEGER NOT NULL, "
                                "PRIMARY KEY (badge, start_minute, tag, minutes, occurrence)) WITHOUT ROWID",
                                "INSERT INTO kinetrace_meta VALUES ('schema_version', '1')",
                                "INSERT INTO contacts VALUES (1, 2, 3530050540, 20, 0)"})
            QVERIFY2(q.exec(QLatin1String(sql)), sql);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1"));
    EncounterStore store;
    QVERIFY(openStore(store, path));
    QCOMPARE(store.storedVersion(), EncounterStore::schemaVersion);
    QString error;
    QVector<quint16> tags;
    QVERIFY2(store.tags(&tags, &error), qPrintable(error));
    QCOMPARE(tags, (QVector<quint16>{1, 2}));
    EncounterStore::Stats stats;
    QVERIFY2(store.stats(&stats, &error), qPrintable(error));
    QCOMPARE(stats.contacts, qint64(1));
    QVERIFY(!stats.perBadge.value(0).lastImport.isValid());
    EncounterStore::ImportResult result;
    QVERIFY2(store.import(contacts({"1 2 20 " + wallMinuteText(3530050540)}), &result, &error),
             qPrintable(error));
    QCOMPARE(result.added, qint64(0));
    TraceQuery query;
    query.tag = 2;
    TraceResult traced;
    QVERIFY2(store.trace(query, &traced, &error), qPrintable(error));
    QCOMPARE(traced.rows.size(), 1);
}

void TestEncounterStore::refusesForeignAndNewer()
{
    const QString foreign = dir.filePath(QStringLiteral("foreign.sqlite"));
    const QString newer = dir.filePath(QStringLiteral("newer.sqlite"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(foreign);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE contacts (name TEXT)")));
        db.close();
        db.setDatabaseName(newer);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(
            QStringLiteral("CREATE TABLE kinetrace_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO kinetrace_meta VALUES ('schema_version', '99')")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    QString error;
    EncounterStore a, b, c;
    QVERIFY(!a.open(StoreLocation::parse(foreign, &error), &error));
    QVERIFY2(error.contains(QLatin1String("not an encounters store")), qPrintable(error));
    QVERIFY(!b.open(StoreLocation::parse(newer, &error), &error));
    QVERIFY2(error.contains(QLatin1String("newer version")), qPrintable(error));
    QVERIFY(!c.open(StoreLocation::parse(dir.filePath(QStringLiteral("no/such/folder/s.sqlite")), &error),
                    &error));
    QVERIFY2(error.contains(QLatin1String("folder does not exist")), qPrintable(error));
}

void TestEncounterStore::location_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown"); // or the start of the error
    QTest::newRow("nothing") << "  " << int(StoreLocation::None) << "";
    QTest::newRow("file") << "/var/lib/kinetrace//store.sqlite" << int(StoreLocation::Sqlite)
                          << "/var/lib/kinetrace/store.sqlite";
    QTest::newRow("url") << "postgresql://desk@db.example:5433/encounters?sslmode=require"
                         << int(StoreLocation::Postgres)
                         << "postgresql://desk@db.example:5433/encounters?sslmode=require";
    QTest::newRow("socket") << "postgres:///encounters?host=/run/postgresql&user=desk"
                            << int(StoreLocation::Postgres)
                            << "postgresql://desk@/encounters?host=/run/postgresql";
    QTest::newRow("password in the user part")
        << "postgresql://desk:s3cret@db/encounters" << -1 << "must not contain a password";
    QTest::newRow("password option") << "postgresql://db/encounters?password=s3cret" << -1
                                     << "must not contain a password";
    QTest::newRow("one slash") << "postgresql:/desk:s3cret@db/encounters" << -1 << "not a valid";
    QTest::newRow("no database") << "postgresql://db" << -1 << "names no database";
    QTest::newRow("option smuggling")
        << "postgresql://db/x?sslmode=disable%3Bpassword%3Ds3cret" << -1 << "cannot be passed on";
}

void TestEncounterStore::location()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, shown);
    QString error;
    const StoreLocation location = StoreLocation::parse(text, &error);
    if (kind < 0) {
        QCOMPARE(location.kind, StoreLocation::None);
        QVERIFY2(error.contains(shown), qPrintable(error));
        QVERIFY(!error.contains(QLatin1String("s3cret")));
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(int(location.kind), kind);
    QCOMPARE(location.display(), shown);
}

QTEST_GUILESS_MAIN(TestEncounterStore)
#include "tst_encounterstore.moc"

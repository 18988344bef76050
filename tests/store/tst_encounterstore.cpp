/*
 * Tests an encounter store end to end, from text fixtures to traces, statistics, a roster and an
 * audit, on SQLite files and, when a test server is available, on PostgreSQL. A data row's name
 * begins with its backend, and freshStore() reads that prefix to hand the test a location, which
 * openStore() then opens. Contacts go in as compact lines through the same CSV reader that files
 * use, and results are compared as text lines. A second raw connection builds old schemas, plants
 * failures and looks at what was left behind. The SQLite files share one temporary directory, so
 * their names must differ unless a test means to reopen a store.
 */
#include "store/encounterstore.h"
#include "store/storesettings.h"
#include "teststore.h"

#include "export/contactlist.h"
#include "export/csvexport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Contacts as compact lines: "badge tag minutes YYYY-MM-DD hh:mm", or
// "badge tag minutes -" for a contact without a date.
static ContactList contacts(const QStringList &lines)
{
    // The fixture goes through the CSV parser instead of building rows by hand, so the header must
    // carry the column names that ContactList::fromCsv() accepts.
    QByteArray csv = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";
    for (const QString &line : lines) {
        // The split is on single spaces and the first three fields are indexed directly, so a
        // fixture line needs exactly one space between fields. "1 2 10 -" gives four fields and
        // becomes the CSV row 1,2,10 with an empty date and an empty quoted time.
        const QStringList f = line.split(QLatin1Char(' '));
        // A contact without a date has no fifth field. This flag keeps f[4] from being read in
        // that case.
        const bool dated = f.value(3) != QLatin1String("-");
        csv += QStringLiteral("%1,%2,%3,%4,\"%5\"\n")
                   .arg(f[0], f[1], f[2], dated ? f[3] : QString(), dated ? f[4] : QString())
                   .toLatin1();
    }
    // A fixture that does not parse ends the whole run. QVERIFY cannot be used here, because it
    // returns without a value and this function has to return a list.
    QString error;
    const ContactList list = ContactList::fromCsv(csv, &error);
    if (!error.isEmpty())
        qFatal("bad fixture: %s", qPrintable(error));
    return list;
}

// Gives one trace row as one line, so that a failed comparison shows whole rows. The letters stand
// for degree (d), contacts (n), minutes (m) and the 24-hour peak (p); the via part appears only
// when the row has one.
static QString rowText(const TraceRow &r)
{
    // The numbers are filled in one call at a time, each taking the lowest marker left. The last
    // call fills %6 to %10 together, so a percent sign in one of its texts is not taken for a
    // marker. QString reads %10 as marker ten, not as %1 followed by a zero.
    return QStringLiteral("%1 d%2 n%3 m%4 p%5 %6 %7 .. %8 %9%10")
        .arg(r.tag)
        .arg(r.degree)
        .arg(r.contacts)
        .arg(r.minutes)
        .arg(r.peak24h)
        .arg(r.close ? "close" : "-", wallMinuteText(r.first), wallMinuteText(r.last),
             r.seenByBoth ? "both" : "one", r.hasVia ? QStringLiteral(" via %1").arg(r.via) : QString());
}

// Runs statements on a database through a connection of its own (as another
// program would), then lists the tables where a store would be.
static bool rawExec(const QString &where, const QStringList &statements, QStringList *tables = nullptr)
{
    QString error;
    const StoreLocation l = StoreLocation::parse(where, &error);
    const bool sqlite = l.kind == StoreLocation::Sqlite;
    bool ok = true;
    {
        // The connection and its query live in a block of their own: Qt warns and breaks remaining
        // queries if a connection is removed while objects still refer to it. The name "raw" is
        // shared by all calls, so one call must have removed it before the next adds it.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), "raw");
        if (sqlite) {
            db.setDatabaseName(l.path);
        } else {
            // The server settings come from the same parsed location that the store would use, so
            // both reach the same database. A port of 0 or less means none was given, and the
            // driver keeps its default.
            db.setHostName(l.host);
            if (l.port > 0)
                db.setPort(l.port);
            db.setDatabaseName(l.database);
            db.setUserName(l.user);
            db.setConnectOptions(l.options);
        }
        ok = db.open();
        QSqlQuery q(db);
        for (const QString &statement : statements) {
            // After the first failure the remaining statements are skipped. There is no
            // transaction around them, so those that had already run stay in effect.
            if (ok && !q.exec(statement)) {
                qWarning() << statement << q.lastError().text();
                ok = false;
            }
        }
        // The list is cleared and filled only when everything before it worked; after a failure
        // the caller's list is untouched. Both queries sort by name, so two listings can be
        // compared directly. The cast to text turns PostgreSQL's own identifier type into an
        // ordinary string, and current_schema() keeps out the system tables.
        if (ok && tables) {
            tables->clear();
            q.exec(sqlite
                       ? QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")
                       : QStringLiteral("SELECT table_name::text FROM information_schema.tables WHERE "
                                        "table_schema = current_schema() ORDER BY 1"));
            while (q.next())
                *tables << q.value(0).toString();
        }
        db.close();
    }
    // Safe for Qt only here, after the block has destroyed the handle and the query.
    QSqlDatabase::removeDatabase("raw");
    return ok;
}

// A file that cannot be opened yields the marker text and not an empty array, so a missing file
// differs from an empty one. The verdict tests need this to notice a reader that creates the file
// it was asked to read.
static QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// QtTest runs each private slot as a test, and runs it once per row when a slot of the same name
// ending in _data supplies rows. A test without such rows has no data tag, so freshStore() gives
// it a SQLite file. One object serves the whole run, which is why the directory and the counter
// outlive a single test.
class TestEncounterStore : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Counts the SQLite files handed out. It is raised before use, so the first is store1.sqlite,
    // and it is not reset between rows, so no row opens the file of an earlier one.
    int serial = 0;

    // A new, empty store of the row's backend.
    QString freshStore()
    {
        // The part before the first colon names the backend: "sqlite: equal peaks: more minutes
        // first" gives "sqlite", whatever colons follow. A row name without this prefix would be
        // taken as a whole and end up on SQLite.
        const QString backend = QTest::currentDataTag()
                                    ? QString::fromLatin1(QTest::currentDataTag()).section(':', 0, 0)
                                    : QStringLiteral("sqlite");
        // An empty result means that no server is available. Callers must test for it and skip,
        // since an empty text is also a valid way to name no store.
        if (backend == QLatin1String("postgres")) {
            QString why;
            if (!TestStore::postgresAvailable(&why))
                return QString();
            return TestStore::postgresUrl(QStringLiteral("tst_encounterstore"));
        }
        // Only a path is made up here; the file does not exist until something opens it.
        return dir.filePath(QStringLiteral("store%1.sqlite").arg(++serial));
    }

    // Every case once per backend.
    template<typename AddRows> void perBackend(AddRows addRows)
    {
        // These names are what freshStore() compares with, so a new backend needs a branch there
        // as well.
        for (const char *backend : {"sqlite", "postgres"})
            addRows(backend);
    }

    // Opens with the default access, which must allow writing since the tests go on to import. The
    // reason for a failure is printed here because the caller sees just a bool inside QVERIFY.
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

// A macro and not a function, because QSKIP and QVERIFY leave the function they are written in,
// and that has to be the test itself. It also puts "where" into the test's scope, which tests use
// to open the same store a second time.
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
    void upgradeFromSchema2();
    void upgradeFromSchema3();
    void rosterReplacedWholeAndAudited_data()
    {
        backends();
    }
    void rosterReplacedWholeAndAudited();
    void meetingsOfTwoTags();
    void reportAuditedWithItsFile();
    void refusesForeignAndNewer();
    void verdicts_data();
    void verdicts();
    void newStoreIsPrivate();
    void failedImportLeavesNothingBehind_data()
    {
        backends();
    }
    void failedImportLeavesNothingBehind();
    void auditRecordsEveryChange_data()
    {
        backends();
    }
    void auditRecordsEveryChange();
    void location_data();
    void location();

private:
    // Gives a test one row per backend when it has no other data. QtTest refuses rows in a table
    // without columns, hence the column whose value nobody fetches. The row names are "sqlite:"
    // and "postgres:", with the colon that freshStore() splits at.
    void backends()
    {
        QTest::addColumn<int>("unused");
        perBackend([](const char *b) { QTest::newRow(qPrintable(QStringLiteral("%1:").arg(b))) << 0; });
    }
};

// Tag 1 is traced in every case; the close threshold is 15 minutes.
void TestEncounterStore::trace_data()
{
    // Lines for contacts(), in the order they are to be stored. The order matters to the two cases
    // about equal starts, which hold the same three contacts in reverse and expect the same row.
    QTest::addColumn<QStringList>("stored");
    // With both bounds on 2026-03-02, contacts at 00:00 and 23:59 of that day count, while 23:59
    // the day before and 00:00 the day after do not. Of four 5-minute contacts two remain, giving
    // n2 m10.
    QTest::addColumn<QString>("range"); // "from to", "-" for unbounded
    // Depth 2 adds tags met by a first-degree tag, from the minute of its first meeting with tag 1
    // onwards. With that meeting on 03-05 at 10:00, a contact of tag 2 on 03-04 is left out, one
    // at 10:00 on the same day counts, and so does one on 03-06. A tag that tag 1 met itself stays
    // in degree 1.
    QTest::addColumn<int>("depth");
    // The minimum is held against the 24-hour peak, not the total. With a minimum of 7, two
    // 6-minute contacts two days apart (m12 p6) drop out, while a single one of 8 minutes (m8 p8)
    // stays.
    QTest::addColumn<int>("minMinutes");
    // Expected rowText() lines in result order: degree first, then the higher peak, then more
    // minutes. The peak is the largest sum inside 24 hours. Contacts from 09:00 to 08:59 the next
    // day span 1439 minutes and add up, 5+5+5 = 15, which reaches the close threshold. At 09:00
    // the next day the span is 1440 minutes and a new window begins, so 10 and 10 give p10.
    QTest::addColumn<QStringList>("rows");
    // Counts undated contacts that involve the traced tag. In the case that stores three of them,
    // the one between tags 4 and 5 is not counted, which leaves 2.
    QTest::addColumn<int>("undated");

    // The cases below fill this struct by position, so the order of its fields has to match the
    // order inside the braces.
    struct Case
    {
        const char *name;
        QStringList stored;
        const char *range;
        int depth, minMinutes;
        // For second degree the minutes are summed over all first-degree tags, but the peak is
        // judged per first-degree tag. Tag 6 with 8 minutes near tag 2 and 8 near tag 3 gets m16
        // p8 and is not close, as both may have logged the same meeting. Via names the one with
        // the higher peak: 9+9 = 18 within six hours near tag 3 beats a best of 12 near tag 2. On
        // equal peaks these cases expect via 2.
        QStringList rows;
        int undated;
    };
    // Records from the two sides that start at most 2 minutes apart merge into one contact, with
    // the earlier start and the longer duration: 18 minutes at 09:00 and 20 at 09:02 give m20 from
    // 09:00. Three minutes apart stay two contacts. When tag 1 logged 30 and 10 minutes at 09:00
    // and tag 2 logged 12 at 09:01, the 12 pairs with the 10, so the sum is 30+12 = 42; pairing it
    // with the 30 would give 40.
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
          "4 d2 n1 m10 p10 - 2026-03-05 10:00 .. 2026-03-05 10:00 both via 2",
          "5 d2 n1 m3 p3 - 2026-03-06 10:00 .. 2026-03-06 10:00 one via 2"},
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
        {"second degree sums minutes over first-degree tags, judges the peak per tag, ends at the range",
         {"1 2 20 2026-03-05 10:00", "1 3 20 2026-03-05 11:00", "2 6 10 2026-03-05 12:00",
          "6 3 10 2026-03-05 13:00", "3 6 10 2026-03-07 13:00"},
         "2026-03-05 2026-03-06",
         2,
         0,
         {"2 d1 n1 m20 p20 close 2026-03-05 10:00 .. 2026-03-05 10:00 one",
          "3 d1 n1 m20 p20 close 2026-03-05 11:00 .. 2026-03-05 11:00 one",
          "6 d2 n2 m20 p10 - 2026-03-05 12:00 .. 2026-03-05 13:00 one via 2"},
         0},
        {"one 8-minute meeting near two first-degree tags is not close",
         {"1 2 20 2026-03-05 10:00", "1 3 20 2026-03-05 10:00", "2 6 8 2026-03-05 12:00",
          "3 6 8 2026-03-05 12:00"},
         "-",
         2,
         0,
         {"2 d1 n1 m20 p20 close 2026-03-05 10:00 .. 2026-03-05 10:00 one",
          "3 d1 n1 m20 p20 close 2026-03-05 10:00 .. 2026-03-05 10:00 one",
          "6 d2 n2 m16 p8 - 2026-03-05 12:00 .. 2026-03-05 12:00 one via 2"},
         0},
        {"via is the first-degree tag with the heavier 24 hours",
         {"1 2 20 2026-03-05 10:00", "1 3 20 2026-03-05 10:00", "2 6 5 2026-03-05 12:00",
          "6 3 9 2026-03-05 12:00", "3 6 9 2026-03-05 18:00", "2 6 12 2026-03-09 12:00"},
         "-",
         2,
         15,
         {"2 d1 n1 m20 p20 close 2026-03-05 10:00 .. 2026-03-05 10:00 one",
          "3 d1 n1 m20 p20 close 2026-03-05 10:00 .. 2026-03-05 10:00 one",
          "6 d2 n4 m35 p18 close 2026-03-05 12:00 .. 2026-03-09 12:00 one via 3"},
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
    // Nothing is dropped on the way in, neither undated contacts nor contacts between other tags.
    // A trace row missing further down is therefore the doing of the trace and not of the import.
    QCOMPARE(imported.added, qint64(stored.size()));

    TraceQuery query;
    query.tag = 1;
    query.depth = depth;
    query.minMinutes = minMinutes;
    // For "-" both dates stay null, which leaves the query unbounded on both sides.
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
    // The contacts are parsed again and handed to computeTrace() in full, with no database
    // involved. If the store's query left out a record that the rule needs, the two results would
    // differ here.
    const ContactList list = contacts(stored);
    for (int i = 0; i < list.size(); ++i) {
        const ContactList::Row &r = list.row(i);
        // An undated row has no day to calculate with, so it gets the special minute undatedMinute
        // and does not go through wallMinute().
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
    // All five rows count, the repeated ones too. The second import of the same list must then add
    // none, so the store has to tell how many equal rows it already holds and not just whether one
    // is there.
    QCOMPARE(first.contacts, qint64(5));
    QCOMPARE(first.added, qint64(5));
    QVERIFY2(store.import(download, &again, &error), qPrintable(error));
    QCOMPARE(again.added, qint64(0));

    // A later download of the same badge holds the old records and new ones.
    const ContactList later = contacts(
        {"7 8 5 2026-03-02 09:00", "7 8 5 2026-03-02 09:00", "7 8 5 2026-03-02 09:00", "7 9 5 -", "7 9 5 -"});
    QVERIFY2(store.import(later, &again, &error), qPrintable(error));
    // The later list has three equal rows where two are stored, so one is new; its two undated
    // rows are known already. The record of badge 8 is absent from this list and stays in the
    // store.
    QCOMPARE(again.added, qint64(1));

    // A second connection (another desk) sees the same store.
    EncounterStore other;
    QVERIFY(openStore(other, where));
    EncounterStore::Stats stats;
    QVERIFY2(other.stats(&stats, &error), qPrintable(error));
    // Five contacts from the first import and one from the later download.
    QCOMPARE(stats.contacts, qint64(6));
    QCOMPARE(stats.undated, qint64(2));
    // Badges are the tags that logged something, here 7 and 8. Tag 9 was just seen by another, so
    // it appears among the tags below but not here.
    QCOMPARE(stats.badges, qint64(2));
    QCOMPARE(wallMinuteText(stats.first), QStringLiteral("2026-03-02 09:00"));
    // The latest minute comes from the record of badge 8. The two undated contacts count in
    // neither end of the span.
    QCOMPARE(wallMinuteText(stats.last), QStringLiteral("2026-03-02 09:01"));
    QCOMPARE(stats.perBadge.size(), 2);
    QCOMPARE(stats.perBadge[0].badge, quint16(7));
    // Three equal contacts with tag 8 and two undated ones with tag 9.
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
    // The day goes into the top five bits, the hour into the next five and the minute into the low
    // six: the 10th at 20:46 is 20480 + 1280 + 46 = 21806.
    p.timestamp1 = quint16((10 << 11) | (20 << 6) | 46);
    // The packet is copied into the vector, so p can be changed and appended again. Two equal
    // packets here, one with month 13 and one in the clock-change hour make the four contacts
    // expected below.
    packets << p << p;
    p.month = 13; // no such date
    packets << p;
    p.month = 3;
    // The 29th at 02:30. In much of Europe clocks skip that hour on 29 March 2026, so a time
    // converted through the local zone could come out shifted and be taken for a different
    // contact.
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
    // Both number formats must lead back to the contacts taken from the records directly. Four are
    // read and none added, so the impossible date and the skipped hour also have to survive the
    // way through CSV unchanged.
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
    // The dates are relative to today because the retention is counted from the current day. Forty
    // days ago lies outside the 30 days set below, and today lies within them.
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
    // The contact with tag 3 is the one added. The old contact is met twice: its stored copy is
    // deleted (pruned) and the copy in this import is refused (keptOut).
    QCOMPARE(result.added, qint64(1));
    QCOMPARE(result.pruned, qint64(1));
    QCOMPARE(result.keptOut, qint64(1));

    // Starts at -1 so that the 0 checked below must have been written by prune().
    qint64 removed = -1;
    QVERIFY2(store.prune(QDate::currentDate(), &removed, &error), qPrintable(error));
    // The given day itself is not pruned: contacts of today stay when the bound is today, and go
    // when it is tomorrow.
    QCOMPARE(removed, qint64(0));
    // A dry run counts and keeps.
    QVERIFY2(store.prune(QDate::currentDate().addDays(1), &removed, &error, true), qPrintable(error));
    // The two contacts of today, at 10:00 and 11:00. The undated one is not counted.
    QCOMPARE(removed, qint64(2));
    QVector<quint16> tags;
    QVERIFY2(store.tags(&tags, &error), qPrintable(error));
    QCOMPARE(tags, (QVector<quint16>{1, 2, 3}));
    QVERIFY2(store.prune(QDate::currentDate().addDays(1), &removed, &error), qPrintable(error));
    QCOMPARE(removed, qint64(2));
    // Tag 3 was only in a pruned contact: it goes with it.
    QVERIFY2(store.tags(&tags, &error), qPrintable(error));
    // Tags 1 and 2 remain because the undated contact still names them.
    QCOMPARE(tags, (QVector<quint16>{1, 2}));
    EncounterStore::Stats stats;
    QVERIFY2(store.stats(&stats, &error), qPrintable(error));
    QCOMPARE(stats.contacts, qint64(1)); // the undated one is never pruned
    QCOMPARE(stats.undated, qint64(1));
    // With no dated contact left there is no first minute to report, and the undated marker takes
    // its place.
    QCOMPARE(stats.first, undatedMinute);
}

void TestEncounterStore::upgrade()
{
    // An empty database becomes a store of the current schema.
    const QString path = dir.filePath(QStringLiteral("upgrade.sqlite"));
    {
        // The file does not exist yet; opening with the default access creates it and its tables.
        EncounterStore store;
        QVERIFY(openStore(store, dir.filePath(QStringLiteral("empty.sqlite"))));
        QCOMPARE(store.storedVersion(), EncounterStore::schemaVersion);
    }
    // A store of the first schema, with contacts, keeps them and gains the rest.
    {
        // The old store is built by hand on a named connection, because the current class can
        // create just the current schema. The block ends before removeDatabase(), so that no
        // handle is left on the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // This schema has neither a table of tags, nor of import times, nor an audit. The
        // statement itself is the failure message, so a broken one can be seen at once.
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
    // The upgrade has to work these out from the contacts, both the badge that logged and the tag
    // it saw, as the old schema had no list of tags.
    QCOMPARE(tags, (QVector<quint16>{1, 2}));
    EncounterStore::Stats stats;
    QVERIFY2(store.stats(&stats, &error), qPrintable(error));
    QCOMPARE(stats.contacts, qint64(1));
    // The first schema did not record when a badge was imported. The upgraded store must say that
    // the time is unknown and not make one up.
    QVERIFY(!stats.perBadge.value(0).lastImport.isValid());
    EncounterStore::ImportResult result;
    // The stored minute is turned back into text and imported again. It must arrive at the same
    // badge, minute, tag and duration as the old row, otherwise the contact would be stored twice.
    QVERIFY2(store.import(contacts({"1 2 20 " + wallMinuteText(3530050540)}), &result, &error),
             qPrintable(error));
    QCOMPARE(result.added, qint64(0));
    TraceQuery query;
    // Tag 2 logged nothing itself; the contact is found from the side of the tag that was seen.
    query.tag = 2;
    TraceResult traced;
    QVERIFY2(store.trace(query, &traced, &error), qPrintable(error));
    QCOMPARE(traced.rows.size(), 1);
}

void TestEncounterStore::upgradeFromSchema2()
{
    // Schema 2 as it was, with a tag an earlier retention left without contacts.
    const QString path = dir.filePath(QStringLiteral("schema2.sqlite"));
    QVERIFY(rawExec(path, {"CREATE TABLE kinetrace_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                           "CREATE TABLE contacts (badge INTEGER NOT NULL, tag INTEGER NOT NULL, "
                           "start_minute BIGINT NOT NULL, minutes INTEGER NOT NULL, occurrence INTEGER NOT "
                           "NULL, PRIMARY KEY (badge, start_minute, tag, minutes, occurrence)) WITHOUT ROWID",
                           "CREATE TABLE imports (badge INTEGER PRIMARY KEY, last_import BIGINT NOT NULL)",
                           "CREATE TABLE tags (tag INTEGER PRIMARY KEY)",
                           "CREATE INDEX contacts_by_tag ON contacts (tag, start_minute)",
                           "INSERT INTO kinetrace_meta VALUES ('schema_version', '2')",
                           "INSERT INTO contacts VALUES (1, 2, 3530050540, 20, 0)",
                           "INSERT INTO tags VALUES (1), (2), (9)"}));
    EncounterStore store;
    QVERIFY(openStore(store, path));
    QCOMPARE(store.storedVersion(), EncounterStore::schemaVersion);
    QString error;
    QVector<quint16> tags;
    QVERIFY2(store.tags(&tags, &error), qPrintable(error));
    // Tag 9 has no contact, so the upgrade removes it; tags 1 and 2 are held by the one contact.
    QCOMPARE(tags, (QVector<quint16>{1, 2}));
    QVector<EncounterStore::AuditEntry> audit;
    QVERIFY2(store.audit(QDateTime(), &audit, &error), qPrintable(error));
    // The upgrade leaves no audit row of its own.
    QVERIFY(audit.isEmpty());
    TraceQuery query;
    query.tag = 2;
    TraceResult traced;
    QVERIFY2(store.trace(query, &traced, &error), qPrintable(error));
    QCOMPARE(traced.rows.size(), 1);
    QVERIFY2(store.audit(QDateTime(), &audit, &error), qPrintable(error));
    // The trace alone is recorded. Reading the tags, and reading the audit a moment earlier, added
    // nothing.
    QCOMPARE(audit.size(), 1);
}

void TestEncounterStore::upgradeFromSchema3()
{
    // Schema 3 as it was, with contacts and an audit row.
    const QString path = dir.filePath(QStringLiteral("schema3.sqlite"));
    QVERIFY(rawExec(
        path, {"CREATE TABLE kinetrace_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
               "CREATE TABLE contacts (badge INTEGER NOT NULL, tag INTEGER NOT NULL, "
               "start_minute BIGINT NOT NULL, minutes INTEGER NOT NULL, occurrence INTEGER NOT "
               "NULL, PRIMARY KEY (badge, start_minute, tag, minutes, occurrence)) WITHOUT ROWID",
               "CREATE TABLE imports (badge INTEGER PRIMARY KEY, last_import BIGINT NOT NULL)",
               "CREATE TABLE tags (tag INTEGER PRIMARY KEY)",
               "CREATE INDEX contacts_by_tag ON contacts (tag, start_minute)",
               "CREATE TABLE audit (id INTEGER PRIMARY KEY AUTOINCREMENT, at_ms BIGINT NOT NULL, "
               "os_user TEXT NOT NULL, host TEXT NOT NULL, mode TEXT NOT NULL, action TEXT NOT "
               "NULL, parameters TEXT NOT NULL, rows_touched BIGINT NOT NULL)",
               "CREATE INDEX audit_by_time ON audit (at_ms)",
               "INSERT INTO kinetrace_meta VALUES ('schema_version', '3')",
               "INSERT INTO contacts VALUES (1, 2, 3530050540, 20, 0)", "INSERT INTO tags VALUES (1), (2)",
               "INSERT INTO audit VALUES (1, 5, 'ana', 'desk1', 'Administrator', 'import', '{}', 1)"}));
    EncounterStore store;
    QVERIFY(openStore(store, path));
    // This is the one test that names the version as a number and not through schemaVersion, so it
    // has to be looked at when the schema moves on.
    QCOMPARE(store.storedVersion(), 4);
    QString error;
    QVector<Person> people;
    QVERIFY2(store.people(&people, &error), qPrintable(error));
    // The upgrade adds the roster empty; the tags already known are not turned into people.
    QVERIFY(people.isEmpty());
    RosterChange change;
    QVERIFY2(store.replacePeople({{2, QStringLiteral("Bo Berg"), QString()}}, &change, &error),
             qPrintable(error));
    QVERIFY2(store.people(&people, &error), qPrintable(error));
    // The team went in as a null string and is compared with an empty one. QString treats the two
    // as equal, so this check holds for either.
    QCOMPARE(people, (QVector<Person>{{2, QStringLiteral("Bo Berg"), QStringLiteral("")}}));
    QVector<EncounterStore::AuditEntry> audit;
    QVERIFY2(store.audit(QDateTime(), &audit, &error), qPrintable(error));
    // The row written under the old schema and the one for the new roster. The old row comes
    // first, since entries are returned oldest first.
    QCOMPARE(audit.size(), 2);
    QCOMPARE(audit.first().user, QStringLiteral("ana"));
    EncounterStore::Stats stats;
    QVERIFY2(store.stats(&stats, &error), qPrintable(error));
    QCOMPARE(stats.contacts, qint64(1));
}

// The roster is replaced as a whole; each replacement says what it added,
// changed and removed, and leaves those counts (never a name) in the audit.
void TestEncounterStore::rosterReplacedWholeAndAudited()
{
    FRESH_STORE(store);
    // Set before the first change, because the mode is written into the audit row of each change
    // that follows.
    store.setAuditMode(QStringLiteral("Administrator"));
    QString error;
    // People are matched by tag number: 10 is the same in both lists, 11 has another team, 12 is
    // missing from the second and 13 is new there.
    const QVector<Person> first{{10, QStringLiteral("Ana Lima"), QStringLiteral("Assembly")},
                                {11, QStringLiteral("Bo Berg"), QString()},
                                {12, QStringLiteral("Chen Wu"), QStringLiteral("Logistics")}};
    // Bo changes team, Chen leaves, Dana (with a name in UTF-8) comes.
    const QVector<Person> second{{10, QStringLiteral("Ana Lima"), QStringLiteral("Assembly")},
                                 {11, QStringLiteral("Bo Berg"), QStringLiteral("Assembly")},
                                 {13, QString::fromUtf8("Dana Ölçer"), QString()}};
    RosterChange change;
    QVERIFY2(store.replacePeople(first, &change, &error), qPrintable(error));
    QCOMPARE(QVector<qint64>({change.people, change.added, change.changed, change.removed}),
             QVector<qint64>({3, 3, 0, 0}));
    QVERIFY2(store.replacePeople(second, &change, &error), qPrintable(error));
    // "people" is the size of the new roster, not the number of changes: 10, 11 and 13 make three,
    // with one added, one changed and one removed.
    QCOMPARE(QVector<qint64>({change.people, change.added, change.changed, change.removed}),
             QVector<qint64>({3, 1, 1, 1}));
    QVector<Person> people;
    QVERIFY2(store.people(&people, &error), qPrintable(error));
    QCOMPARE(people.size(), 3);
    // The positions rely on people() returning the roster in order of tag: 10, 11, 13.
    QCOMPARE(people.at(1).team, QStringLiteral("Assembly"));
    QCOMPARE(people.at(2).name, QString::fromUtf8("Dana Ölçer"));
    QCOMPARE(people.at(2).team, QString(""));
    // The same roster again changes nothing, and says so.
    QVERIFY2(store.replacePeople(second, &change, &error), qPrintable(error));
    QCOMPARE(QVector<qint64>({change.added, change.changed, change.removed}), QVector<qint64>({0, 0, 0}));

    QVector<EncounterStore::AuditEntry> audit;
    QVERIFY2(store.audit(QDateTime(), &audit, &error), qPrintable(error));
    QStringList got;
    for (const EncounterStore::AuditEntry &e : qAsConst(audit)) {
        QCOMPARE(e.mode, QStringLiteral("Administrator"));
        QVERIFY2(!e.parameters.contains(QLatin1String("Ana")), qPrintable(e.parameters));
        got << QStringLiteral("%1 %2 %3").arg(e.action).arg(e.rows).arg(e.parameters);
    }
    // The number after the action is added + changed + removed: 3+0+0, then 1+1+1, then 0. A
    // replacement that changes nothing still leaves a row. The keys are in alphabetical order, as
    // QJsonObject sorts them, so the text can be compared exactly.
    QCOMPARE(got, (QStringList{"people import 3 {\"added\":3,\"changed\":0,\"people\":3,\"removed\":0}",
                               "people import 3 {\"added\":1,\"changed\":1,\"people\":3,\"removed\":1}",
                               "people import 0 {\"added\":0,\"changed\":0,\"people\":3,\"removed\":0}"}));
    // A new store that holds only a roster stays when it is closed.
    store.close();
    // The same object is opened again after close(), so the people read next come from the
    // database and not from memory.
    QVERIFY(openStore(store, where));
    QVERIFY2(store.people(&people, &error), qPrintable(error));
    QCOMPARE(people.size(), 3);
    // An empty roster names nobody.
    QVERIFY2(store.replacePeople({}, &change, &error), qPrintable(error));
    // An empty list is a valid roster and not an error; the three people stored before are counted
    // as removed.
    QCOMPARE(change.removed, qint64(3));
    QVERIFY2(store.people(&people, &error), qPrintable(error));
    QVERIFY(people.isEmpty());
}

// The meetings of two tags, whichever badge logged them: one logged by both
// within two minutes is one meeting; undated ones and those out of the
// range are left out; other pairs never come in.
void TestEncounterStore::meetingsOfTwoTags()
{
    FRESH_STORE(store);
    EncounterStore::ImportResult imported;
    QString error;
    QVERIFY2(store.import(contacts({"1 2 10 2026-03-02 09:00", "2 1 12 2026-03-02 09:01",
                                    "2 1 5 2026-03-03 10:00", "1 2 7 2026-03-05 08:00", "1 2 4 -",
                                    "1 3 30 2026-03-02 09:00", "3 2 30 2026-03-02 09:00"}),
                          &imported, &error),
             qPrintable(error));
    QVector<EncounterStore::Meeting> meetings;
    // The tags are given in the opposite order to most of the stored lines, as the order must not
    // matter. The null date leaves the start open, and the end on 4 March leaves out the meeting
    // of the 5th.
    QVERIFY2(store.meetings(2, 1, QDate(), QDate(2026, 3, 4), &meetings, &error), qPrintable(error));
    QStringList got;
    for (const EncounterStore::Meeting &m : qAsConst(meetings))
        got << QStringLiteral("%1 %2 %3")
                   .arg(wallMinuteText(m.start))
                   .arg(m.minutes)
                   .arg(m.seenByBoth ? QStringLiteral("both") : QString::number(m.seenBy));
    // The records of 09:00 (10 minutes) and 09:01 (12 minutes) merge into one meeting with the
    // earlier start and the longer duration. The second meeting was logged by one side, so the
    // line ends with the number of that badge, 2.
    QCOMPARE(got, (QStringList{"2026-03-02 09:00 12 both", "2026-03-03 10:00 5 2"}));
}

// A report's row goes into the audit with the file it was written to; when
// the file cannot be put in place, neither is the row.
void TestEncounterStore::reportAuditedWithItsFile()
{
    FRESH_STORE(store);
    EncounterStore::ImportResult imported;
    QString error;
    QVERIFY2(store.import(contacts({"1 2 10 2026-03-02 09:00"}), &imported, &error), qPrintable(error));
    // recordReport() calls the function it is given to put the file in place, and its answer
    // decides whether the audit row is kept. Here it refuses, and its own text must reach the
    // caller unchanged.
    QVERIFY(!store.recordReport(
        QStringLiteral("{\"tag\":1}"), 1,
        [](QString *why) {
            *why = QStringLiteral("Cannot write \"r.pdf\": disk full.");
            return false;
        },
        &error));
    QCOMPARE(error, QStringLiteral("Cannot write \"r.pdf\": disk full."));
    // Shows that the function was really called, and not that the report was recorded without a
    // file.
    bool delivered = false;
    QVERIFY2(store.recordReport(
                 QStringLiteral("{\"tag\":1}"), 1,
                 [&](QString *) {
                     delivered = true;
                     return true;
                 },
                 &error),
             qPrintable(error));
    QVERIFY(delivered);
    QVector<EncounterStore::AuditEntry> audit;
    QVERIFY2(store.audit(QDateTime(), &audit, &error), qPrintable(error));
    // The import and the second report. The first attempt would have made it three.
    QCOMPARE(audit.size(), 2);
    QCOMPARE(audit.last().action, QStringLiteral("report"));
    QCOMPARE(audit.last().parameters, QStringLiteral("{\"tag\":1}"));
}

void TestEncounterStore::refusesForeignAndNewer()
{
    const QString foreign = dir.filePath(QStringLiteral("foreign.sqlite"));
    const QString newer = dir.filePath(QStringLiteral("newer.sqlite"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(foreign);
        QVERIFY(db.open());
        // One of the store's own table names, but without the kinetrace_meta table: a matching
        // name is not enough to be taken for a store.
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE contacts (name TEXT)")));
        db.close();
        // The closed connection is pointed at the second file and opened again, so both databases
        // are made through one connection.
        db.setDatabaseName(newer);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(
            QStringLiteral("CREATE TABLE kinetrace_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")));
        // A version far above any this code knows, so the test holds as the schema grows.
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
    // The store creates a file but not the folders on the way to it, and the message has to name
    // the missing folder as the reason.
    QVERIFY(!c.open(StoreLocation::parse(dir.filePath(QStringLiteral("no/such/folder/s.sqlite")), &error),
                    &error));
    QVERIFY2(error.contains(QLatin1String("folder does not exist")), qPrintable(error));
}

// What a store is opened on decides, before anything is written: a reader
// never creates, a database of other tables or of a newer version is refused
// whoever opens it, and left exactly as it was.
void TestEncounterStore::verdicts_data()
{
    QTest::addColumn<QStringList>("setup"); // statements; "-" no database, "0" an empty file
    // Whether the store is opened for writing; false opens it for reading.
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("message"); // empty: opened

    // The verdicts travel as plain numbers, since a test column of an enum type would first have
    // to be declared to Qt's type system. The price is that a failure shows numbers and not names.
    const int foreign = int(EncounterStore::Verdict::Foreign);
    const int newer = int(EncounterStore::Verdict::Newer);
    const int empty = int(EncounterStore::Verdict::Empty);
    const int ours = int(EncounterStore::Verdict::Ours);
    const QStringList people{"CREATE TABLE people (id INTEGER, name TEXT)",
                             "CREATE TABLE teams (id INTEGER)"};
    const QString foreignText =
        "is not an encounters store (its tables: people, teams); it was left unchanged.";
    const QStringList future{"CREATE TABLE kinetrace_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                             "INSERT INTO kinetrace_meta VALUES ('schema_version', '99')"};
    perBackend([&](const char *b) {
        // Returns a pointer because a lambda that returns a plain value would try to copy the row,
        // which Qt forbids. The row belongs to QtTest's table, so the pointer stays valid while
        // the values are streamed in.
        const auto row = [&](const char *name) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(b, name)));
        };
        *row("other tables, read") << people << false << foreign << foreignText;
        *row("other tables, write") << people << true << foreign << foreignText;
        *row("a table called contacts, write") << QStringList{"CREATE TABLE contacts (name TEXT)"} << true
                                               << foreign << "(its tables: contacts); it was left unchanged.";
        *row("a newer version, write") << future << true << newer << "was made by a newer version";
        *row("nothing, read") << QStringList{"0"} << false << empty << "is empty: nothing was stored yet.";
        *row("nothing, write") << QStringList{"0"} << true << ours << "";
    });
    // Just for SQLite: here the database is a file that may be absent, while freshStore() hands
    // out a PostgreSQL database that is there already.
    QTest::newRow("sqlite: no file, read")
        << QStringList{"-"} << false << int(EncounterStore::Verdict::Missing)
        << "does not exist: nothing was stored yet.";
}

void TestEncounterStore::verdicts()
{
    QFETCH(QStringList, setup);
    QFETCH(bool, write);
    QFETCH(int, verdict);
    QFETCH(QString, message);
    const QString where = freshStore();
    if (where.isEmpty())
        QSKIP("no PostgreSQL test server: run through ctest");
    // The backend is read from the location, so the rest of the test does not depend on row names.
    const bool sqlite = !where.startsWith(QLatin1String("postgres"));
    // "0" needs an empty file on SQLite; the temporary QFile creates it and closes it at once. A
    // fresh PostgreSQL database has no tables, so nothing needs doing there. For "-" neither
    // branch does anything and the file stays missing.
    if (setup == QStringList{"0"}) {
        if (sqlite)
            QVERIFY(QFile(where).open(QIODevice::WriteOnly));
    } else if (setup != QStringList{"-"}) {
        QVERIFY(rawExec(where, setup));
    }
    QStringList before;
    // Taken after the setup and before the store sees the database, so that the two listings
    // differ only by what the store did. For SQLite the bytes of the file serve the same purpose.
    if (!sqlite)
        QVERIFY(rawExec(where, {}, &before));
    const QByteArray bytes = fileBytes(where);

    EncounterStore store;
    QString error;
    const bool opened = store.open(StoreLocation::parse(where, &error), &error,
                                   write ? EncounterStore::Access::Write : EncounterStore::Access::Read);
    // Checked for refused and opened stores alike. An empty database opened for writing must
    // answer Ours, as it has become a store by then.
    QCOMPARE(int(store.verdict()), verdict);
    if (message.isEmpty()) {
        QVERIFY2(opened, qPrintable(error));
        QCOMPARE(store.storedVersion(), EncounterStore::schemaVersion);
        return;
    }
    QVERIFY(!opened);
    QVERIFY2(error.endsWith(message) || error.contains(message), qPrintable(error));
    // Messages have to fit on one line.
    QVERIFY(!error.contains(QLatin1Char('\n')));
    QVERIFY(!store.isOpen());
    // Left exactly as found.
    if (sqlite) {
        // Compares the whole file, so even a write that adds no table would show. For the missing
        // file both sides are the marker text, which proves that the reader did not create it.
        QCOMPARE(fileBytes(where), bytes);
    } else {
        QStringList after;
        QVERIFY(rawExec(where, {}, &after));
        QCOMPARE(after, before);
    }
}

// A new SQLite store and its journal are for their owner only, whatever the
// umask says.
void TestEncounterStore::newStoreIsPrivate()
{
    // Mask 0 takes nothing away and would leave a plainly created file open to others, 022 is a
    // common setting, and 0277 takes away even the owner's right to write. The mode must be 0600
    // under all three, so it cannot be left to the mask.
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        // The mask is written in octal, giving private-0, private-22 and private-277. Each mask
        // needs a new file, because the mode is decided when the file is created.
        const QString path = dir.filePath(QStringLiteral("private-%1.sqlite").arg(mask, 0, 8));
        // The mask belongs to the whole process, so the earlier value is kept and put back at the
        // end of the round.
        const mode_t old = umask(mask);
        {
            EncounterStore store;
            const bool opened = openStore(store, path);
            // The word struct is needed here, since stat is also the name of the function called
            // next.
            struct stat file;
            QVERIFY(stat(QFile::encodeName(path).constData(), &file) == 0);
            QCOMPARE(file.st_mode & 0777, mode_t(0600));
            QVERIFY(opened);
            // A transaction under way: its journal is there, as private.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "writer");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // Takes the write lock at once, which works while the store is open because the store
            // has no transaction under way.
            QVERIFY(q.exec("BEGIN IMMEDIATE"));
            // The first change makes SQLite write its rollback journal. The file exists just until
            // the transaction ends, so its mode has to be read before the rollback.
            QVERIFY(q.exec("INSERT INTO tags VALUES (5)"));
            struct stat journal;
            QVERIFY(stat(QFile::encodeName(path + "-journal").constData(), &journal) == 0);
            QCOMPARE(journal.st_mode & 0777, mode_t(0600));
            q.exec("ROLLBACK");
            db.close();
        }
        QSqlDatabase::removeDatabase("writer");
        umask(old);
    }
}

// An import that fails keeps nothing: it rolls back, closes, says one line,
// and a SQLite file it had just created is gone.
void TestEncounterStore::failedImportLeavesNothingBehind()
{
    const QString where = freshStore();
    if (where.isEmpty())
        QSKIP("no PostgreSQL test server: run through ctest");
    const bool sqlite = !where.startsWith(QLatin1String("postgres"));
    // The store is made, then something refuses every contact, as a full
    // disk would; the server warns first (a notice, never printed).
    const QStringList refuse =
        sqlite ? QStringList{"CREATE TRIGGER refuse BEFORE INSERT ON contacts BEGIN "
                             "SELECT RAISE(ABORT, 'database or disk is full'); END"}
               : QStringList{"CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN "
                             "RAISE WARNING E'disk nearly full\\n\\tsee the log'; "
                             "RAISE EXCEPTION E'could not extend file:\\n\\tNo space left on device'; "
                             "END $$ LANGUAGE plpgsql",
                             "CREATE TRIGGER refuse BEFORE INSERT ON contacts FOR EACH ROW EXECUTE "
                             "FUNCTION refuse()"};
    const ContactList two = contacts({"1 2 5 2026-03-02 09:00", "2 1 5 2026-03-02 09:01"});
    QString error;
    EncounterStore::ImportResult result;
    {
        EncounterStore store;
        // Opening creates the contacts table, which has to exist before the trigger can be
        // attached to it.
        QVERIFY(openStore(store, where));
        QVERIFY(rawExec(where, refuse));
        QVERIFY(!store.import(two, &result, &error));
        // The failed import has closed the store itself; the test does not call close().
        QVERIFY(!store.isOpen());
        QVERIFY2(!error.contains(QLatin1Char('\n')) && !error.contains(QLatin1Char('\t')), qPrintable(error));
        // Neither the name of Qt's driver nor its general phrases may show, while the database's
        // own reason must still be there.
        QVERIFY2(!error.contains(QLatin1String("QPSQL")) && !error.contains(QLatin1String("QSQLITE")) &&
                     !error.contains(QLatin1String("Unable to")),
                 qPrintable(error));
        QVERIFY2(error.contains(sqlite ? "database or disk is full" : "No space left on device"),
                 qPrintable(error));
        if (sqlite) {
            // Checked while the store object still exists, so the file must be gone by the time
            // import() returns and not when the object is destroyed.
            QVERIFY(!QFile::exists(where));
            QVERIFY(!QFile::exists(where + "-journal"));
        }
    }
    // The rest is about files, which the PostgreSQL store does not have.
    if (!sqlite)
        return;
    // A store that was there before the import stays, as it was.
    EncounterStore store;
    // The first part removed the file, and the trigger with it. The store is made anew at the same
    // path, and the import below succeeds before the trigger is planted again.
    QVERIFY(openStore(store, where));
    QVERIFY2(store.import(contacts({"7 8 5 2026-03-02 09:00"}), &result, &error), qPrintable(error));
    QVERIFY(rawExec(where, refuse));
    QVERIFY(!store.import(two, &result, &error));
    QVERIFY(!store.isOpen());
    // This store already held a contact before the failure, so its file must be kept.
    QVERIFY(QFile::exists(where));
    QVERIFY(!QFile::exists(where + "-journal"));
    EncounterStore again;
    QVERIFY(openStore(again, where));
    EncounterStore::Stats stats;
    QVERIFY2(again.stats(&stats, &error), qPrintable(error));
    // The contact from before. Neither of the two refused ones was stored.
    QCOMPARE(stats.contacts, qint64(1));
}

// Every import, trace and prune leaves its row: when, who, in which mode,
// what with which parameters, how many rows. The retention leaves it alone.
void TestEncounterStore::auditRecordsEveryChange()
{
    FRESH_STORE(store);
    // One second earlier than now, so that rounding in the stored times cannot put an entry before
    // the start.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-1);
    store.setAuditMode(QStringLiteral("Super user"));
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString old = QDate::currentDate().addDays(-40).toString(Qt::ISODate);
    EncounterStore::ImportResult imported;
    QString error;
    // No retention is set yet, so the contact of 40 days ago is stored and is there for the prune
    // below to remove.
    QVERIFY2(
        store.import(contacts({"1 2 5 " + old + " 10:00", "1 3 5 " + today + " 10:00"}), &imported, &error),
        qPrintable(error));
    TraceQuery query;
    query.tag = 1;
    query.depth = 2;
    query.minMinutes = 3;
    // Just the start is set. The audit text must then contain "from" and no "to".
    query.from = QDate(2026, 1, 1);
    TraceResult traced;
    QVERIFY2(store.trace(query, &traced, &error), qPrintable(error));
    qint64 removed = 0;
    QVERIFY2(store.prune(QDate::currentDate().addDays(-30), &removed, &error), qPrintable(error));
    // A dry run with the same bound. It changes nothing and leaves no row, so the expected list
    // has a single prune.
    QVERIFY2(store.prune(QDate::currentDate().addDays(-30), &removed, &error, true), qPrintable(error));
    // Shows up as retentionDays 1 in the row of the next import. That import prunes nothing,
    // because the old contact has already gone.
    store.setRetentionDays(1);
    QVERIFY2(store.import(contacts({"4 5 5 " + today + " 11:00"}), &imported, &error), qPrintable(error));

    QVector<EncounterStore::AuditEntry> audit;
    QVERIFY2(store.audit(QDateTime(), &audit, &error), qPrintable(error));
    QStringList got;
    for (const EncounterStore::AuditEntry &e : qAsConst(audit)) {
        // The entries must lie between the start of the test and now, in UTC, so that desks in
        // different time zones can be compared.
        QVERIFY(e.at >= start && e.at <= QDateTime::currentDateTimeUtc());
        QCOMPARE(e.at.timeSpec(), Qt::UTC);
        QVERIFY(!e.user.isEmpty() && !e.host.isEmpty());
        QCOMPARE(e.mode, QStringLiteral("Super user"));
        QVERIFY(QJsonDocument::fromJson(e.parameters.toUtf8()).isObject());
        got << QStringLiteral("%1 %2 %3").arg(e.action).arg(e.rows).arg(e.parameters);
    }
    // Four rows in the order of the calls. The number after the trace is taken from its result,
    // because how many contacts fall after the fixed start date depends on the day the test runs.
    // The parameters are compared as exact text, with their keys in alphabetical order.
    QCOMPARE(got,
             (QStringList{
                 "import 2 {\"added\":2,\"badges\":[1],\"contacts\":2,\"keptOut\":0,\"pruned\":0,"
                 "\"retentionDays\":0}",
                 QStringLiteral("trace %1 {\"depth\":2,\"from\":\"2026-01-01\",\"minMinutes\":3,\"tag\":1}")
                     .arg(traced.rows.size()),
                 QStringLiteral("prune 1 {\"before\":\"%1\"}")
                     .arg(QDate::currentDate().addDays(-30).toString(Qt::ISODate)),
                 "import 1 {\"added\":1,\"badges\":[4],\"contacts\":1,\"keptOut\":0,\"pruned\":0,"
                 "\"retentionDays\":1}",
             }));
    // Pruning everything leaves the audit whole; reading from a later time
    // leaves the earlier out.
    QVERIFY2(store.prune(QDate::currentDate().addDays(2), &removed, &error), qPrintable(error));
    QVERIFY2(store.audit(QDateTime(), &audit, &error), qPrintable(error));
    // The four rows from before and one for this last prune. The audit was read in between without
    // adding to itself.
    QCOMPARE(audit.size(), 5);
    QVERIFY2(store.audit(QDateTime::currentDateTimeUtc().addDays(1), &audit, &error), qPrintable(error));
    QVERIFY(audit.isEmpty());
}

void TestEncounterStore::location_data()
{
    QTest::addColumn<QString>("text");
    // The expected kind, or -1 for a text that must be refused.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown"); // or the start of the error
    // Spaces alone name no store. That is a valid answer and not an error.
    QTest::newRow("nothing") << "  " << int(StoreLocation::None) << "";
    // The doubled slash is reduced to one, so two spellings of a path are shown alike.
    QTest::newRow("file") << "/var/lib/kinetrace//store.sqlite" << int(StoreLocation::Sqlite)
                          << "/var/lib/kinetrace/store.sqlite";
    QTest::newRow("url") << "postgresql://desk@db.example:5433/encounters?sslmode=require"
                         << int(StoreLocation::Postgres)
                         << "postgresql://desk@db.example:5433/encounters?sslmode=require";
    // The short scheme is written out as postgresql, and the user option moves in front of the @.
    // The host part stays empty because the host option names a directory with the server's
    // socket.
    QTest::newRow("socket") << "postgres:///encounters?host=/run/postgresql&user=desk"
                            << int(StoreLocation::Postgres)
                            << "postgresql://desk@/encounters?host=/run/postgresql";
    QTest::newRow("password in the user part")
        << "postgresql://desk:s3cret@db/encounters" << -1 << "must not contain a password";
    QTest::newRow("password option") << "postgresql://db/encounters?password=s3cret" << -1
                                     << "must not contain a password";
    QTest::newRow("one slash") << "postgresql:/desk:s3cret@db/encounters" << -1 << "not a valid";
    QTest::newRow("no database") << "postgresql://db" << -1 << "names no database";
    // %3B and %3D decode to a semicolon and an equals sign. Qt separates connection options by
    // semicolons, so the decoded value would turn into a second option, and the text is refused.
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
        // A refused text leaves no half-filled location: the kind is None, and the reason is in
        // the error.
        QCOMPARE(location.kind, StoreLocation::None);
        QVERIFY2(error.contains(shown), qPrintable(error));
        // An error may be shown on screen or end up in a log, so the password from the text must
        // not be repeated in it.
        QVERIFY(!error.contains(QLatin1String("s3cret")));
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(int(location.kind), kind);
    // For an accepted text the display is compared in full, which also fixes the normalised
    // spelling.
    QCOMPARE(location.display(), shown);
}

// Runs the tests with a QCoreApplication, which Qt needs to find its SQL drivers, and without a
// display. The moc file has to be included below because the class with Q_OBJECT is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestEncounterStore)
#include "tst_encounterstore.moc"

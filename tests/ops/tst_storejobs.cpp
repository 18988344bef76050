// The store's jobs and the trace's query as both front ends take them: a tag
// typed in decimal or hexadecimal, a range refused when it runs backwards, a
// job that ends once with its outcome, on the thread that started it, and a
// reading job that leaves no store behind.
#include "ops/rosterfile.h"
#include "ops/storejobs.h"
#include "ops/tracerequest.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// Runs a job to its end; its one finished() must come on this thread.
int finishes(Job &job)
{
    // A refused job may end inside start(), so the spy must be listening before it. Callers expect
    // a count of 1: 0 means the job did not end within 30 seconds, 2 that it ended twice.
    QSignalSpy spy(&job, &Job::finished);
    QThread *caller = QThread::currentThread();
    bool sameThread = true;
    QObject::connect(&job, &Job::finished, &job, [&] { sameThread = QThread::currentThread() == caller; });
    job.start();
    if (spy.isEmpty())
        spy.wait(30000);
    QCoreApplication::processEvents(); // a second finished() would come now
    return sameThread ? spy.size() : -1;
}

StoreSettings sqliteAt(const QString &path)
{
    StoreSettings settings;
    QString error;
    settings.location = StoreLocation::parse(path, &error);
    // The import test relies on this 10: its contact of 12 minutes is close, its contact of 4 is
    // not.
    settings.closeContactMinutes = 10;
    return settings;
}

} // namespace

// Each slot that needs a store names its own file in the shared directory, so no slot depends on
// what another stored. A slot ending in _data fills the rows for its namesake, which runs once per
// row.
class TestStoreJobs : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void tag_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tag"); // -1: refused
        QTest::newRow("decimal") << "42" << 42;
        QTest::newRow("blanks around") << "  42 " << 42;
        QTest::newRow("hex") << "0x2a" << 42;
        QTest::newRow("hex as the CSV writes it") << "0X0000002A" << 42;
        // The value is limited, not the length of the text: fifteen digits are fine as long as the
        // number fits.
        QTest::newRow("decimal leading zeros") << "000000000065535" << 65535;
        QTest::newRow("largest hex") << "0xFFFF" << 65535;
        // 65535 is the largest 16-bit tag, so this is the first number refused.
        QTest::newRow("past 16 bits") << "65536" << -1;
        QTest::newRow("hex past 16 bits") << "0x10000" << -1;
        // This is 2 to the power 32 plus 42: arithmetic that wraps at 32 bits would take it for
        // tag 42.
        QTest::newRow("far past, no wrap") << "4294967338" << -1;
        QTest::newRow("no digits after 0x") << "0x" << -1;
        QTest::newRow("sign") << "-1" << -1;
        // Without 0x the text is read as decimal, so it is refused rather than guessed to be 42.
        QTest::newRow("hex digits without 0x") << "2A" << -1;
        QTest::newRow("blank inside") << "4 2" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void tag()
    {
        QFETCH(QString, text);
        QFETCH(int, tag);
        // No accepted row expects 7, so a parse that returned true without setting the tag would
        // be caught.
        quint16 parsed = 7;
        QCOMPARE(TraceRequest::parseTag(text, &parsed), tag >= 0);
        if (tag >= 0)
            QCOMPARE(int(parsed), tag);
    }

    // An empty problem means the query is accepted. A null date leaves that end of the range open,
    // and both ends may be the same day.
    void problem_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QString>("problem");
        QTest::newRow("unbounded") << QDate() << QDate() << "";
        QTest::newRow("one day") << QDate(2026, 3, 2) << QDate(2026, 3, 2) << "";
        QTest::newRow("only the first day") << QDate(2026, 3, 9) << QDate() << "";
        QTest::newRow("backwards: refused, not swapped")
            << QDate(2026, 3, 9) << QDate(2026, 3, 2)
            << "The range ends before it begins: from 2026-03-09 to 2026-03-02.";
    }
    void problem()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QString, problem);
        TraceQuery query;
        query.from = from;
        query.to = to;
        QCOMPARE(TraceRequest::problem(query), problem);
    }

    // Refusals end the job at once, once; a trace over no store creates none.
    void traceRefusals()
    {
        // All three jobs get this path, so the last check, that no file exists, holds for each of
        // them.
        const QString missing = dir.filePath("missing.sqlite");
        TraceQuery backwards;
        backwards.from = QDate(2026, 3, 9);
        backwards.to = QDate(2026, 3, 2);
        // An Administrator may trace, so it is the range and not the mode that is refused.
        TraceJob invalid(sqliteAt(missing), backwards, Administrator);
        QCOMPARE(finishes(invalid), 1);
        QCOMPARE(invalid.outcome().kind, Outcome::Kind::Invalid);

        TraceJob endUser(sqliteAt(missing), TraceQuery(), EndUser);
        QCOMPARE(finishes(endUser), 1);
        QCOMPARE(endUser.outcome().kind, Outcome::Kind::NotAllowed);

        // Mode and query are both acceptable here, which leaves the missing store as the cause.
        TraceJob noStore(sqliteAt(missing), TraceQuery(), SuperUser);
        QCOMPARE(finishes(noStore), 1);
        QCOMPARE(noStore.outcome().kind, Outcome::Kind::StoreFailed);
        QVERIFY2(noStore.outcome().detail.endsWith("does not exist: nothing was stored yet."),
                 qPrintable(noStore.outcome().detail));
        // SQLite by default creates a file that it is asked to open, so a reading job has to avoid
        // that.
        QVERIFY(!QFile::exists(missing));
    }

    // An import of files goes on past one it cannot read; then a trace of
    // what it stored, with the settings' close threshold.
    void importThenTrace()
    {
        const QString store = dir.filePath("jobs.sqlite");
        const QString good = dir.filePath("good.csv");
        QFile file(good);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("My_tag_id,RF_tag_id,Contact_duration,Date,Time\n"
                   "1,2,12,2026-03-02,\"09:00\"\n"
                   "2,3,4,2026-03-02,\"10:00\"\n");
        file.close();
        // The unreadable file comes first: only a job that carries on after it can reach the good
        // one.
        ImportJob import(
            sqliteAt(store),
            {{"missing", dir.filePath("nothere.csv"), ContactList()}, {"good", good, ContactList()}},
            SuperUser);
        QCOMPARE(finishes(import), 1);
        // A file that fails does not fail the job; its error stands in its own entry of results(),
        // which keeps the order of the files.
        QVERIFY2(import.outcome().ok(), qPrintable(import.outcome().detail));
        QCOMPARE(import.results().size(), 2);
        QVERIFY(import.results().at(0).fileError.startsWith("cannot read"));
        QVERIFY(!import.results().at(0).imported);
        QCOMPARE(import.results().at(1).result.added, qint64(2));

        TraceQuery query;
        query.tag = 1;
        query.depth = 2;
        query.closeMinutes = 99; // the settings' threshold wins
        TraceJob trace(sqliteAt(store), query, Administrator);
        QCOMPARE(finishes(trace), 1);
        QVERIFY2(trace.outcome().ok(), qPrintable(trace.outcome().detail));
        QCOMPARE(trace.query().closeMinutes, 10);
        // Tag 1 met 2 for 12 minutes, and 2 met 3 for 4. Row 0 is therefore 2, close at the
        // threshold of 10 though not at 99, and row 1 is 3, reached via 2.
        QCOMPARE(trace.result().rows.size(), 2);
        QVERIFY(trace.result().rows.at(0).close);
        QCOMPARE(trace.result().rows.at(1).via, quint16(2));
    }

    // A roster file: the header, tags either way, quoting, UTF-8 with or
    // without a BOM, CR LF; the first bad line named, nothing taken from it.
    void rosterFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("people"); // "tag=name/team;..." or the error
        const QByteArray header = "tag,name,team\n";
        // Tags are compared as numbers: 0xE55 comes back as 3669.
        QTest::newRow("decimal and hex tags, empty team")
            << header + "2581,Ana Lima,Assembly\n0xE55,Bo Berg,\n"
            << "2581=Ana Lima/Assembly;3669=Bo Berg/";
        QTest::newRow("BOM, CR LF and blank lines")
            << QByteArray("\xEF\xBB\xBFtag,name,team\r\n\r\n7,Chen Wu,Logistics\r\n")
            << "7=Chen Wu/Logistics";
        // Inside quotes a comma belongs to the field, and a doubled quote stands for one.
        QTest::newRow("quoted comma and quote") << header + "1,\"Lima, Ana \"\"Nana\"\"\",\"A, B\"\n"
                                                << "1=Lima, Ana \"Nana\"/A, B";
        // The literal is split because a hex escape takes in every hex digit after it, and the e
        // of "er" is one.
        QTest::newRow("UTF-8 names") << header + "9,Dana \xC3\x96l\xC3\xA7"
                                                 "er,\n"
                                     << QString::fromUtf8("9=Dana Ölçer/");
        QTest::newRow("header in other case and blanks") << QByteArray("Tag, Name ,TEAM\n1,A,\n") << "1=A/";
        // A header alone is a valid roster of nobody, whereas a file with no bytes is refused for
        // its missing header.
        QTest::newRow("an empty roster") << header << "";
        QTest::newRow("no header") << QByteArray("1,Ana,\n")
                                   << "line 1: the header must be \"tag,name,team\"";
        QTest::newRow("an empty file") << QByteArray() << "line 1: the header must be \"tag,name,team\"";
        QTest::newRow("bad tag on line 3")
            << header + "1,Ana,\n0x10000,Bo,\n"
            << "line 3: \"0x10000\" is no tag id: a number from 0 to 65535, or 0x0 to 0xFFFF";
        QTest::newRow("two fields") << header + "1,Ana\n"
                                    << "line 2: 2 fields where tag, name and team are 3";
        // A name of blanks alone counts as empty; an empty team is allowed.
        QTest::newRow("no name") << header + "1, ,A\n"
                                 << "line 2: the name is empty";
        // Duplicates are found by value, as 0x2A is 42, and the message quotes the tag as the file
        // writes it.
        QTest::newRow("a tag twice, written two ways") << header + "42,Ana,\n0x2A,Bo,\n"
                                                       << "line 3: tag 0x2A is given a second time";
        QTest::newRow("quote left open") << header + "1,\"Ana,\n"
                                         << "line 2: a quoted field does not end where it should";
        // The byte F6 followed by a plain letter is no valid UTF-8 sequence.
        QTest::newRow("Latin-1, not UTF-8") << header + "1,J\xF6rg,\n"
                                            << "line 2: not UTF-8 text";
    }
    void rosterFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, people);
        QVector<Person> parsed;
        QString error;
        const bool ok = RosterFile::parse(bytes, &parsed, &error);
        QStringList got;
        for (const Person &p : qAsConst(parsed))
            got << QStringLiteral("%1=%2/%3").arg(p.tag).arg(p.name, p.team);
        // One column serves both outcomes: the joined people when the parse succeeds, the error
        // text when it does not.
        QCOMPARE(ok ? got.join(';') : error, people);
        if (ok) {
            // What write() makes reads back the same.
            QVector<Person> again;
            // The round trip also covers the names with commas, quotes and non-ASCII letters,
            // which write() must quote and encode so that parse() accepts them.
            QVERIFY(RosterFile::parse(RosterFile::write(parsed), &again, &error));
            QCOMPARE(again.size(), parsed.size());
            for (const Person &p : qAsConst(parsed))
                QVERIFY(Roster(again).find(p.tag) && *Roster(again).find(p.tag) == p);
        } else {
            QVERIFY(parsed.isEmpty());
        }
    }

    // A roster import: refused for the End User, a bad file changes nothing,
    // a good one says what changed; names come with a trace only for the
    // modes that may see them.
    void rosterImportAndNamesInATrace()
    {
        const QString store = dir.filePath("people.sqlite");
        const QString contacts = dir.filePath("met.csv");
        QFile file(contacts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("My_tag_id,RF_tag_id,Contact_duration,Date,Time\n1,2,20,2026-03-02,\"09:00\"\n");
        file.close();
        ImportJob import(sqliteAt(store), {{"met", contacts, ContactList()}}, Administrator);
        QCOMPARE(finishes(import), 1);
        QVERIFY2(import.outcome().ok(), qPrintable(import.outcome().detail));

        // The file is closed, and its bytes flushed, when the local QFile goes out of scope, so
        // the jobs find it complete.
        const auto writeRoster = [&](const QString &name, const QByteArray &bytes) {
            QFile roster(dir.filePath(name));
            roster.open(QIODevice::WriteOnly);
            roster.write(bytes);
            return roster.fileName();
        };
        const QString good = writeRoster("roster.csv", "tag,name,team\n1,Ana Lima,Assembly\n2,Bo Berg,\n");
        const QString bad = writeRoster("bad.csv", "tag,name,team\n1,Ana Lima,Assembly\n2\n");

        // The same good file is imported next, so the mode alone explains the refusal. That the
        // next import then adds 2 people shows this one stored nobody.
        PeopleImportJob endUser(sqliteAt(store), good, EndUser);
        QCOMPARE(finishes(endUser), 1);
        QCOMPARE(endUser.outcome().kind, Outcome::Kind::NotAllowed);

        PeopleImportJob first(sqliteAt(store), good, SuperUser);
        QCOMPARE(finishes(first), 1);
        QVERIFY2(first.outcome().ok(), qPrintable(first.outcome().detail));
        QCOMPARE(first.change().added, qint64(2));

        PeopleImportJob malformed(sqliteAt(store), bad, Administrator);
        QCOMPARE(finishes(malformed), 1);
        QCOMPARE(malformed.outcome().kind, Outcome::Kind::Invalid);
        QVERIFY2(malformed.outcome().detail.contains("line 3: 1 fields") &&
                     malformed.outcome().detail.endsWith("the roster was not changed."),
                 qPrintable(malformed.outcome().detail));

        PeopleJob list(sqliteAt(store), Administrator);
        QCOMPARE(finishes(list), 1);
        QCOMPARE(list.people().size(), 2);
        PeopleJob listForEndUser(sqliteAt(store), EndUser);
        QCOMPARE(finishes(listForEndUser), 1);
        QCOMPARE(listForEndUser.outcome().kind, Outcome::Kind::NotAllowed);

        TraceQuery query;
        query.tag = 1;
        TraceJob named(sqliteAt(store), query, SuperUser);
        QCOMPARE(finishes(named), 1);
        QCOMPARE(named.people().name(2), QStringLiteral("Bo Berg"));
        // No mode is passed here. The trace still succeeds, and the names are held back by leaving
        // people() empty.
        TraceJob unnamed(sqliteAt(store), query);
        QCOMPARE(finishes(unnamed), 1);
        QVERIFY(unnamed.outcome().ok());
        QVERIFY(unnamed.people().isEmpty());
    }
};

// Builds a QCoreApplication, whose event loop the waiting in finishes() needs, and requires no
// display.
QTEST_GUILESS_MAIN(TestStoreJobs)
#include "tst_storejobs.moc"

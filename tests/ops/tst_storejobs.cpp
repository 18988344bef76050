// The store's jobs and the trace's query as both front ends take them: a tag
// typed in decimal or hexadecimal, a range refused when it runs backwards, a
// job that ends once with its outcome, on the thread that started it, and a
// reading job that leaves no store behind.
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
    settings.closeContactMinutes = 10;
    return settings;
}

} // namespace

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
        QTest::newRow("decimal leading zeros") << "000000000065535" << 65535;
        QTest::newRow("largest hex") << "0xFFFF" << 65535;
        QTest::newRow("past 16 bits") << "65536" << -1;
        QTest::newRow("hex past 16 bits") << "0x10000" << -1;
        QTest::newRow("far past, no wrap") << "4294967338" << -1;
        QTest::newRow("no digits after 0x") << "0x" << -1;
        QTest::newRow("sign") << "-1" << -1;
        QTest::newRow("hex digits without 0x") << "2A" << -1;
        QTest::newRow("blank inside") << "4 2" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void tag()
    {
        QFETCH(QString, text);
        QFETCH(int, tag);
        quint16 parsed = 7;
        QCOMPARE(TraceRequest::parseTag(text, &parsed), tag >= 0);
        if (tag >= 0)
            QCOMPARE(int(parsed), tag);
    }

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
        const QString missing = dir.filePath("missing.sqlite");
        TraceQuery backwards;
        backwards.from = QDate(2026, 3, 9);
        backwards.to = QDate(2026, 3, 2);
        TraceJob invalid(sqliteAt(missing), backwards, Administrator);
        QCOMPARE(finishes(invalid), 1);
        QCOMPARE(invalid.outcome().kind, Outcome::Kind::Invalid);

        TraceJob endUser(sqliteAt(missing), TraceQuery(), EndUser);
        QCOMPARE(finishes(endUser), 1);
        QCOMPARE(endUser.outcome().kind, Outcome::Kind::NotAllowed);

        TraceJob noStore(sqliteAt(missing), TraceQuery(), SuperUser);
        QCOMPARE(finishes(noStore), 1);
        QCOMPARE(noStore.outcome().kind, Outcome::Kind::StoreFailed);
        QVERIFY2(noStore.outcome().detail.endsWith("does not exist: nothing was stored yet."),
                 qPrintable(noStore.outcome().detail));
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
        ImportJob import(
            sqliteAt(store),
            {{"missing", dir.filePath("nothere.csv"), ContactList()}, {"good", good, ContactList()}},
            SuperUser);
        QCOMPARE(finishes(import), 1);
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
        QCOMPARE(trace.result().rows.size(), 2);
        QVERIFY(trace.result().rows.at(0).close);
        QCOMPARE(trace.result().rows.at(1).via, quint16(2));
    }
};

QTEST_GUILESS_MAIN(TestStoreJobs)
#include "tst_storejobs.moc"

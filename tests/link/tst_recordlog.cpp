// The log of a parsed flash reply, line for line as the debug stream and the
// locale's local date-time texts write it, in several time zones and on days
// when the clocks change.
#include "flashoracle.h"
#include "flashreply.h"
#include "logcapture.h"

#include "link/record.h"

#include <QDebug>
#include <QTest>

#include <ctime>

namespace {

void appendLe16(QByteArray *out, int v)
{
    out->append(char(v & 0xFF));
    out->append(char((v >> 8) & 0xFF));
}

struct Contact
{
    int year, month, day, hour, minute;
};

// One record line per contact list, in the badge's form.
QByteArray replyOf(const QList<QList<Contact>> &records)
{
    QByteArray reply;
    int seq = 0;
    for (const QList<Contact> &contacts : records) {
        QByteArray bytes;
        appendLe16(&bytes, ++seq);
        appendLe16(&bytes, 0x0A51);
        for (const Contact &c : contacts) {
            appendLe16(&bytes, 0x0123 + seq);
            appendLe16(&bytes, seq % 300);
            appendLe16(&bytes, (c.minute & 0x3F) | ((c.hour & 0x1F) << 6) | ((c.day & 0x1F) << 11));
            appendLe16(&bytes, c.year);
            bytes.append(char(c.month));
        }
        reply += recordLineOf(seq, bytes);
    }
    return reply + "OK\n";
}

// Every minute around the usual change times of a day, and times out of
// range.
QList<Contact> aroundChanges(int year, int month, int day)
{
    QList<Contact> contacts;
    for (int hour : {0, 1, 2, 3})
        for (int minute = 0; minute < 60; ++minute)
            contacts.append({year, month, day, hour, minute});
    contacts.append({year, month, day, 24, 0});
    contacts.append({year, month, day, 12, 60});
    contacts.append({year, month, day, 31, 63});
    contacts.append({year, month, day, 23, 59});
    return contacts;
}

void setTimeZone(const QByteArray &zone)
{
    if (zone.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

} // namespace

class TestRecordLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LogCapture::install(); }
    void cleanupTestCase() { setTimeZone(QByteArray()); }

    void sameAsDebugStream_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("system") << QByteArray();
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
        QTest::newRow("New York") << QByteArray("America/New_York");
        QTest::newRow("Lord Howe, half-hour change") << QByteArray("Australia/Lord_Howe");
        QTest::newRow("Kolkata, half-hour offset") << QByteArray("Asia/Kolkata");
    }

    void sameAsDebugStream()
    {
        QFETCH(QByteArray, zone);
        setTimeZone(zone);

        QList<QList<Contact>> records;
        // Change days of Europe, North America and Lord Howe, and a day after.
        records << aroundChanges(2026, 3, 29) << aroundChanges(2026, 10, 25) << aroundChanges(2026, 3, 8)
                << aroundChanges(2026, 11, 1) << aroundChanges(2026, 4, 5) << aroundChanges(2026, 10, 4)
                << aroundChanges(2026, 10, 26);
        // Ordinary working hours over many days, leap days and far years.
        QList<Contact> spread;
        for (int d = 0; d < 400; ++d) {
            const QDate date = QDate(2025, 12, 1).addDays(d);
            spread.append({date.year(), date.month(), date.day(), 8 + d % 10, (d * 7) % 60});
        }
        records << spread;
        records << QList<Contact>{{2024, 2, 29, 10, 0},    {2023, 2, 29, 10, 0},   {1, 1, 1, 0, 0},
                                  {1000, 6, 15, 12, 30},   {1969, 12, 31, 23, 59}, {1970, 1, 1, 0, 0},
                                  {2038, 1, 19, 3, 14},    {9999, 12, 31, 23, 59}, {65535, 12, 31, 23, 59},
                                  {2026, 0, 10, 10, 0},    {2026, 13, 10, 10, 0},  {2026, 4, 0, 10, 0},
                                  {65535, 255, 31, 31, 63}};
        const QByteArray reply = replyOf(records);

        LogCapture::clear();
        FlashOracle::parse(reply, FlashOracle::Log::Lines);
        const QStringList expected = LogCapture::lines();
        LogCapture::clear();
        const RecordList parsed = parseFlashReply(reply);
        const QStringList actual = LogCapture::lines();

        QCOMPARE(parsed.size(), records.size());
        QCOMPARE(actual.size(), expected.size());
        for (int i = 0; i < actual.size(); ++i) {
            if (actual.at(i) != expected.at(i))
                QFAIL(qPrintable(
                    QStringLiteral("line %1: %2, expected %3").arg(i).arg(actual.at(i), expected.at(i))));
        }
    }

    // "Decoding N of M records": told as the records are decoded, never
    // going back, ending with all of them; the records and the log are
    // the same as without it.
    void progressWhileDecoding_data()
    {
        QTest::addColumn<int>("records");
        QTest::newRow("none") << 0;
        QTest::newRow("fewer than a step") << 7;
        QTest::newRow("many steps") << 4321;
    }

    void progressWhileDecoding()
    {
        QFETCH(int, records);
        QByteArray reply = "garbage before\r\n";
        for (int i = 0; i < records; ++i) {
            // Every tenth line too short for a record: counted, logged, skipped.
            reply += i % 10 == 9 ? recordLine(i, "0102") : recordLine(i, "07002A0015000A002E55E50704");
            if (i % 100 == 0)
                reply += "not a record line\r\n";
        }
        reply += "OK\n";

        LogCapture::clear();
        const RecordList plain = parseFlashReply(reply);
        const QStringList plainLog = LogCapture::lines();
        LogCapture::clear();
        QList<QPair<qint64, qint64>> told;
        const RecordList withProgress = parseFlashReply(reply, [&](qint64 done, qint64 total) {
            told.append({done, total});
        });

        QCOMPARE(withProgress.size(), plain.size());
        QCOMPARE(LogCapture::lines(), plainLog);
        QVERIFY(!told.isEmpty());
        QCOMPARE(told.first(), qMakePair(qint64(0), qint64(records)));
        QCOMPARE(told.last(), qMakePair(qint64(records), qint64(records)));
        for (int i = 1; i < told.size(); ++i) {
            QVERIFY(told.at(i).first > told.at(i - 1).first);
            QCOMPARE(told.at(i).second, qint64(records));
        }
        // Often enough for a counter that moves: at least every 1000 records.
        QVERIFY(told.size() >= records / 1000 + 1);
    }
};

QTEST_GUILESS_MAIN(TestRecordLog)
#include "tst_recordlog.moc"

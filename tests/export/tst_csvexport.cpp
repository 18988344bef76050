/*
 * Checks, byte for byte, the CSV text that CsvExport makes from contact records and the ways it
 * leaves the program: written to a device, saved to a file, carried in a mail URL. Small helpers
 * build packets and records in memory, so a test states its input as plain numbers and compares
 * the outcome with literal text or with what packetDateTime gives. Qt Test runs initTestCase
 * first, which creates the environment that writtenAsMade takes its file name from, then each
 * test, once per row where it has a _data function. Tests whose result hangs on the local time
 * zone set it themselves.
 */
#include "export/csvexport.h"

#include "base/userpreferences.h"
#include "testenv.h"
#include "zoneoverride.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <ctime>
#include <memory>
#include <stdlib.h>

namespace {

// Packs a time into 16 bits: minute in bits 0 to 5, hour in bits 6 to 10, day from bit 11. Day 10
// at 20:46 is 20480 + 1280 + 46 = 21806, or 0x552E. Nothing is masked, so a minute above 63 or an
// hour above 31 would spill into the field above it. Impossible times such as 24:00 and 23:60
// still fit, and several tests use them.
quint16 stamp(int day, int hour, int minute)
{
    return quint16((day << 11) | (hour << 6) | minute);
}

// Year and month are cast down without a range check, so a month of 13 or a day of 0 reaches the
// packet as given. That is how the tests get dates that do not exist.
Packet packet(quint16 rfTagId, quint16 duration, int year, int month, int day, int hour, int minute)
{
    Packet p;
    p.rfTagId = rfTagId;
    p.contactDuration = duration;
    p.timestamp1 = stamp(day, hour, minute);
    p.year = quint16(year);
    p.month = quint8(month);
    return p;
}

// One record of sequence number 7.
RecordList record(quint16 myTagId, std::initializer_list<Packet> packets)
{
    RecordList r;
    r.append(7, myTagId, packets);
    return r;
}

// Keeps the parts in the order given, which is the order the expected lines rely on.
RecordList join(std::initializer_list<RecordList> parts)
{
    RecordList all;
    for (const RecordList &part : parts)
        all.append(part);
    return all;
}

// The record line 07002A0015000A002E55E50704.
RecordList workedExample()
{
    // The 16-bit values in that line have their low byte first: 0700 is sequence number 7, 2A00 is
    // 42, 1500 is 21, 0A00 is 10, 2E55 is the stamp 0x552E for day 10 at 20:46, E507 is 2021, and
    // the last byte 04 is the month.
    return record(42, {packet(21, 10, 2021, 4, 10, 20, 46)});
}

const QByteArray header = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";

// Cuts off the header so that a test can state its data lines alone. Text that lacks the header
// comes back whole behind a marker, so the comparison fails and its message shows what was there.
QByteArray dataLines(const QByteArray &csv)
{
    if (!csv.startsWith(header))
        return "<no header>" + csv;
    return csv.mid(header.size());
}

// The Date and Time columns as the local date-time of the packet gives them.
QByteArray expectedDateColumns(const Packet &p)
{
    const QDateTime local = packetDateTime(p);
    // Without a valid date-time the Date column is empty, while the empty Time column keeps its
    // quotes.
    if (!local.isValid())
        return ",\"\"";
    return local.toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + ",\"" +
           local.toString(QStringLiteral("hh:mm")).toLatin1() + '"';
}

} // namespace

class TestCsvExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void workedExample_data();
    void workedExample();
    void duration_data();
    void duration();
    void dateAndTime_data();
    void dateAndTime();
    void recordsAndPackets_data();
    void recordsAndPackets();
    void goldenBytes();
    void agreesWithLocalDateTimeAcrossClockChanges_data();
    void agreesWithLocalDateTimeAcrossClockChanges();

    void checkstateSetting();

    void writtenAsMade_data();
    void writtenAsMade();
    void writeStopsWhenTheDeviceRefuses();
    void saveFileWritesWholeText();
    void newFileIsTheOwnersAlone_data();
    void newFileIsTheOwnersAlone();
    void saveFileFailureKeepsEarlierFile_data();
    void saveFileFailureKeepsEarlierFile();

    void mailUrlCarriesTheText();

private:
    // Empty until initTestCase has run, then kept for as long as the test object lives.
    std::unique_ptr<TestEnvironment> env;
};

void TestCsvExport::initTestCase()
{
    env = std::make_unique<TestEnvironment>();
}

void TestCsvExport::workedExample_data()
{
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("decimal") << true << QByteArray("42,21,5,2021-04-10,\"20:46\"\n");
    // With decimal false an identifier is 0X and eight upper-case hexadecimal digits, so 42
    // becomes 0X0000002A. The duration stays decimal in both forms.
    QTest::newRow("hexadecimal") << false << QByteArray("0X0000002A,0X00000015,5,2021-04-10,\"20:46\"\n");
}

void TestCsvExport::workedExample()
{
    QFETCH(bool, decimal);
    QFETCH(QByteArray, line);
    // The leading :: picks the helper in the unnamed namespace; inside the class the plain name
    // means this test method.
    QCOMPARE(CsvExport::build(::workedExample(), decimal), header + line);
}

// The exported duration is half the stored one, rounded down: 11 gives 5, 1 gives 0, and the
// largest 16-bit value, 65535, gives 32767.
void TestCsvExport::duration_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QByteArray>("exported");
    QTest::newRow("0") << 0 << QByteArray("0");
    QTest::newRow("1") << 1 << QByteArray("0");
    QTest::newRow("10") << 10 << QByteArray("5");
    QTest::newRow("11") << 11 << QByteArray("5");
    QTest::newRow("65535") << 65535 << QByteArray("32767");
}

void TestCsvExport::duration()
{
    QFETCH(int, stored);
    QFETCH(QByteArray, exported);
    const QByteArray csv =
        CsvExport::build(record(1, {packet(2, quint16(stored), 2021, 4, 10, 20, 46)}), true);
    QCOMPARE(dataLines(csv), "1,2," + exported + ",2021-04-10,\"20:46\"\n");
}

// The date rules are tst_packetdate's; here the Date column and the quoted
// Time column for a valid date, and both empty for one that is not.
void TestCsvExport::dateAndTime_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QByteArray>("columns");
    QTest::newRow("29 February, leap year")
        << 2024 << 2 << 29 << 8 << 5 << QByteArray("2024-02-29,\"08:05\"");
    // A date that does not exist must leave both columns empty rather than roll over to 1 March.
    QTest::newRow("29 February, common year") << 2023 << 2 << 29 << 8 << 5 << QByteArray(",\"\"");
}

void TestCsvExport::dateAndTime()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QByteArray, columns);
    const QByteArray csv = CsvExport::build(record(1, {packet(2, 4, year, month, day, hour, minute)}), true);
    QCOMPARE(dataLines(csv), "1,2,2," + columns + '\n');
}

void TestCsvExport::recordsAndPackets_data()
{
    // An index into the lists of recordsAndPackets, not a number of records, so rows and lists
    // must keep the same order.
    QTest::addColumn<int>("records");
    QTest::addColumn<QByteArray>("lines");
    QTest::newRow("empty list") << 0 << QByteArray();
    // A record without packets adds no line of its own, so this gives the header alone, like the
    // empty list.
    QTest::newRow("records without packets") << 1 << QByteArray();
    QTest::newRow("three packets in one record") << 2
                                                 << QByteArray("513,1,1,2021-04-10,\"20:46\"\n"
                                                               "513,65535,1,2022-01-02,\"03:04\"\n"
                                                               "513,0,2,2023-12-31,\"23:59\"\n");
}

void TestCsvExport::recordsAndPackets()
{
    QFETCH(int, records);
    QFETCH(QByteArray, lines);
    const QList<RecordList> lists{
        {},
        join({record(1, {}), record(2, {})}),
        record(513, {packet(1, 2, 2021, 4, 10, 20, 46), packet(65535, 3, 2022, 1, 2, 3, 4),
                     packet(0, 4, 2023, 12, 31, 23, 59)}),
    };
    QCOMPARE(CsvExport::build(lists.at(records), true), header + lines);
}

// Several edge cases in one text: month 13 leaves the date columns empty but keeps the line, the
// record without packets adds nothing, and hour 24 is written as 00:00 of the same day,
// 1999-12-31, not of the next.
void TestCsvExport::goldenBytes()
{
    const RecordList records = join({
        record(42, {packet(21, 10, 2021, 4, 10, 20, 46), packet(0xBEEF, 65535, 2021, 13, 10, 20, 46)}),
        record(0, {}),
        record(0xFFFF, {packet(0, 0, 1999, 12, 31, 24, 0), packet(0x0A0B, 1, 2000, 2, 29, 0, 1)}),
    });
    const QByteArray golden = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n"
                              "0X0000002A,0X00000015,5,2021-04-10,\"20:46\"\n"
                              "0X0000002A,0X0000BEEF,32767,,\"\"\n"
                              "0X0000FFFF,0X00000000,0,1999-12-31,\"00:00\"\n"
                              "0X0000FFFF,0X00000A0B,0,2000-02-29,\"00:01\"\n";
    QCOMPARE(CsvExport::build(records, false), golden);
}

void TestCsvExport::agreesWithLocalDateTimeAcrossClockChanges_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("Lord Howe (half-hour change)") << QByteArray("Australia/Lord_Howe");
    QTest::newRow("Santiago (change at midnight)") << QByteArray("America/Santiago");
}

// Every packet's Date and Time are those of its local date-time, also on the
// days the clocks change, where a local time may not exist.
void TestCsvExport::agreesWithLocalDateTimeAcrossClockChanges()
{
    QFETCH(QByteArray, zone);
    // Looked up before the zone is set, so a system without the data skips the row instead of
    // comparing times in some other zone.
    if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone)))
        QSKIP("time zone data not installed");
    // Has to be in place before the first conversion, because the export and the expected columns
    // both depend on the local zone.
    ZoneOverride override(zone);

    QVector<Packet> packets;
    // Every quarter hour of the weeks around the changes of 2021 and 2022,
    // in both hemispheres, plus out-of-range hours and minutes on those days.
    const QList<QDate> starts{QDate(2021, 3, 24), QDate(2021, 10, 27), QDate(2022, 4, 1), QDate(2022, 9, 8),
                              QDate(2022, 9, 28)};
    // Eight days from each start take in the changes of the listed zones: 28 March and 31 October
    // 2021 for Berlin, 3 April 2022 for Lord Howe and Santiago, 11 September 2022 for Santiago and
    // 2 October 2022 for Lord Howe.
    for (const QDate &start : starts) {
        for (int d = 0; d < 8; ++d) {
            const QDate date = start.addDays(d);
            for (int hour = 0; hour < 32; ++hour) {
                // Hours below 24 get the minutes 0, 15, 30, 45 and 60, later ones 0, 30 and 60.
                // Both bounds, 32 and 64, are the limits of the packed fields, so no value spills
                // into its neighbour.
                for (int minute = 0; minute < 64; minute += (hour < 24 && minute < 60) ? 15 : 30)
                    packets.append(packet(1, 2, date.year(), date.month(), date.day(), hour, minute));
            }
        }
    }
    // Two years that do not have four digits, one shorter and one longer, held to the same rule as
    // the rest.
    packets.append(packet(1, 2, 999, 6, 1, 12, 0));
    packets.append(packet(1, 2, 65535, 6, 1, 12, 0));

    RecordList all;
    // One record holds every packet, so line i of the text belongs to packet i, which the loop
    // below relies on.
    all.append(7, 9, packets);
    const QByteArray csv = CsvExport::build(all, true);
    // Many blocks of the writer that writes as it makes.
    QBuffer written;
    QVERIFY(written.open(QIODevice::WriteOnly));
    QVERIFY(CsvExport::write(&written, all, true));
    // Guards the input, not the export: the comparison of write with build should span more than
    // two stretches of 64 KiB. Each day gives 24 * 5 + 8 * 3 = 144 packets, so 40 days and the two
    // extra make 5762. At 25 bytes for a line with a date that is about 144000 bytes against
    // 131072, so cutting days or minutes can fail here.
    QVERIFY(csv.size() > 2 * 64 * 1024);
    QCOMPARE(written.data(), csv);
    const QList<QByteArray> lines = dataLines(csv).split('\n');
    // The text ends in a line feed, so split yields one empty element after the last packet's
    // line.
    QCOMPARE(lines.size(), packets.size() + 1);
    for (int i = 0; i < packets.size(); ++i) {
        const QByteArray expected = "9,1,1," + expectedDateColumns(packets.at(i));
        // Compared by hand so that a failure names the packet's index. The two texts go into one
        // arg call, which fills both places at once and does not take a percent sign in the first
        // for a place marker.
        if (lines.at(i) != expected)
            QFAIL(qPrintable(QStringLiteral("packet %1: \"%2\", expected \"%3\"")
                                 .arg(i)
                                 .arg(QString::fromLatin1(lines.at(i)), QString::fromLatin1(expected))));
    }
}

void TestCsvExport::checkstateSetting()
{
    {
        // The inner scope matters: QSettings writes pending changes when it is destroyed, so the
        // store is up to date before the preferences are read.
        QSettings store(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"));
        store.remove(QStringLiteral("checkstate"));
    }
    // Without a stored value the identifiers are hexadecimal.
    QCOMPARE(UserPreferences().decimalIds(), false);
    // True comes first because it differs from the default and so shows that the stored value is
    // read; false then shows that a later value replaces it.
    for (bool value : {true, false}) {
        {
            QSettings store(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"));
            store.setValue(QStringLiteral("checkstate"), value);
        }
        QCOMPARE(UserPreferences().decimalIds(), value);
    }
}

// The edge cases, written to a device and saved to a file as the text is
// made: the same bytes the whole text always had.
void TestCsvExport::writtenAsMade_data()
{
    // An index into the fixtures of writtenAsMade; each fixture is run in both identifier forms.
    QTest::addColumn<int>("fixture");
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<QByteArray>("golden");
    const QByteArray none = header;
    QTest::newRow("no records, hex") << 0 << false << none;
    QTest::newRow("no records, decimal") << 0 << true << none;
    QTest::newRow("no packets, hex") << 1 << false << none;
    QTest::newRow("no packets, decimal") << 1 << true << none;
    // Not every line here lacks a date: month 13, 29 February 2021 and day 0 leave the columns
    // empty, but 24:00 and 23:60 on 10 April keep that day and are written as 00:00. The last line
    // comes from a second record with the same tag.
    QTest::newRow("invalid dates, hex") << 2 << false
                                        << header + "0X00000007,0X0000BEEF,32767,,\"\"\n"
                                                    "0X00000007,0X00000001,0,,\"\"\n"
                                                    "0X00000007,0X0000FFFF,1,2021-04-10,\"00:00\"\n"
                                                    "0X00000007,0X00000002,2,2021-04-10,\"00:00\"\n"
                                                    "0X00000007,0X00000003,3,,\"\"\n";
    QTest::newRow("invalid dates, decimal") << 2 << true
                                            << header + "7,48879,32767,,\"\"\n"
                                                        "7,1,0,,\"\"\n"
                                                        "7,65535,1,2021-04-10,\"00:00\"\n"
                                                        "7,2,2,2021-04-10,\"00:00\"\n"
                                                        "7,3,3,,\"\"\n";
    // In Europe/Berlin 02:30 did not exist on 2021-03-28 and came twice on
    // 2021-10-31.
    QTest::newRow("clock-change hour, hex") << 3 << false
                                            << header + "0X0000ABCD,0X00000001,1,2021-03-28,\"01:59\"\n"
                                                        "0X0000ABCD,0X00000002,1,,\"\"\n"
                                                        "0X0000ABCD,0X00000003,1,2021-03-28,\"03:00\"\n"
                                                        "0X0000ABCD,0X00000004,1,2021-10-31,\"02:30\"\n";
    // The skipped 02:30 in March leaves the columns empty, while the repeated one in October is
    // written once, with no sign of which of the two is meant.
    QTest::newRow("clock-change hour, decimal") << 3 << true
                                                << header + "43981,1,1,2021-03-28,\"01:59\"\n"
                                                            "43981,2,1,,\"\"\n"
                                                            "43981,3,1,2021-03-28,\"03:00\"\n"
                                                            "43981,4,1,2021-10-31,\"02:30\"\n";
}

void TestCsvExport::writtenAsMade()
{
    QFETCH(int, fixture);
    QFETCH(bool, decimal);
    QFETCH(QByteArray, golden);
    // Set for every fixture, though the clock-change rows are what need it: the empty columns for
    // 02:30 hold only where that half hour was skipped.
    ZoneOverride berlin("Europe/Berlin");
    const QList<RecordList> fixtures{
        {},
        join({record(1, {}), record(2, {})}),
        join({record(7, {packet(0xBEEF, 65535, 2021, 13, 10, 20, 46), packet(1, 0, 2021, 2, 29, 1, 1),
                         packet(0xFFFF, 2, 2021, 4, 10, 24, 0), packet(2, 4, 2021, 4, 10, 23, 60)}),
              record(7, {packet(3, 7, 2021, 4, 0, 1, 1)})}),
        record(0xABCD, {packet(1, 2, 2021, 3, 28, 1, 59), packet(2, 2, 2021, 3, 28, 2, 30),
                        packet(3, 2, 2021, 3, 28, 3, 0), packet(4, 2, 2021, 10, 31, 2, 30)}),
    };
    const RecordList &records = fixtures.at(fixture);

    QBuffer device;
    QVERIFY(device.open(QIODevice::WriteOnly));
    QVERIFY(CsvExport::write(&device, records, decimal));
    QCOMPARE(device.data(), golden);
    // The text built whole and the text written piece by piece must not drift apart, so both are
    // held to the same literal.
    QCOMPARE(CsvExport::build(records, decimal), golden);

    const QString name = env->filePath(QStringLiteral("made.csv"));
    QString error;
    QVERIFY2(CsvExport::saveFile(name, records, decimal, &error), qPrintable(error));
    QFile saved(name);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QByteArray expected = golden;
#ifdef Q_OS_WIN
    // On Windows a saved file has CR LF line ends, while write and build give plain line feeds on
    // every platform.
    expected.replace("\n", "\r\n");
#endif
    QCOMPARE(saved.readAll(), expected);
}

void TestCsvExport::writeStopsWhenTheDeviceRefuses()
{
    QBuffer readOnly;
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    // Has to come before the call that causes the warning. Qt Test also fails the test if the
    // message never arrives, so write must really try the device.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
    QVERIFY(!CsvExport::write(&readOnly, ::workedExample(), true));

    QTemporaryDir dir;
    QString error;
    // This is the overload that makes the text from records while saving. The one taking finished
    // text is tried on a missing folder in saveFileFailureKeepsEarlierFile.
    QVERIFY(!CsvExport::saveFile(dir.filePath(QStringLiteral("no-such-folder/records.csv")),
                                 ::workedExample(), true, &error));
    QVERIFY(!error.isEmpty());
}

void TestCsvExport::saveFileWritesWholeText()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("records.csv"));
    {
        QFile earlier(name);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        // Far longer than the 74 bytes saved over it, so a file overwritten in place without being
        // cut would show leftover x's at its end.
        earlier.write(QByteArray(5000, 'x'));
        // Replaced whole, but keeping what the user allowed.
        QVERIFY(earlier.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ReadGroup));
    }
    const QByteArray csv = CsvExport::build(::workedExample(), true);
    QString error;
    QVERIFY(CsvExport::saveFile(name, csv, &error));
    QFile written(name);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QByteArray expected = csv;
#ifdef Q_OS_WIN
    expected.replace("\n", "\r\n");
#endif
    QCOMPARE(written.readAll(), expected);
    // No helper file may stay behind next to the saved one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("records.csv")});
#ifdef Q_OS_UNIX
    // Qt reports the owner's rights under both Owner and User flags. The mask drops the Owner
    // ones, so the comparison sees one set for user, group and others, here read and write, read,
    // and none.
    QCOMPARE(written.permissions() &
                 (QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser |
                  QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                  QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
             QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup);
#endif
}

void TestCsvExport::newFileIsTheOwnersAlone_data()
{
    QTest::addColumn<int>("before"); // the file's mode, -1: no file
    QTest::addColumn<int>("after");
    // Under the umask of 022 set in the test an ordinary new file would get 0644, so 0600 shows
    // that saveFile narrows the mode itself. An existing file keeps the mode it had, wider or not.
    QTest::newRow("new") << -1 << 0600;
    QTest::newRow("existing, readable by all") << 0644 << 0644;
    QTest::newRow("existing, for a group") << 0640 << 0640;
}

void TestCsvExport::newFileIsTheOwnersAlone()
{
#ifdef Q_OS_UNIX
    QFETCH(int, before);
    QFETCH(int, after);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("records.csv"));
    const QByteArray path = QFile::encodeName(name);
    if (before >= 0) {
        QFile existing(name);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        // The mode is set with chmod because, unlike the mode given when a file is created, it is
        // not cut down by the umask.
        QCOMPARE(::chmod(path.constData(), mode_t(before)), 0);
    }
    // As most desktops start programs: new files readable by everyone.
    const mode_t mask = ::umask(022);
    QString error;
    // The result is only stored here and checked once the umask is back. QVERIFY2 returns from the
    // function on failure, which would leave the changed umask to the rest of the process.
    const bool saved = CsvExport::saveFile(name, ::workedExample(), true, &error);
    ::umask(mask);
    QVERIFY2(saved, qPrintable(error));
    // The word struct is needed, since stat is also the name of the function called below.
    struct stat node
    {};
    QCOMPARE(::stat(path.constData(), &node), 0);
    // The mask drops the file type and keeps the permission bits together with set-user-ID,
    // set-group-ID and sticky, so a stray one of those fails too.
    QCOMPARE(int(node.st_mode & 07777), after);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("records.csv")});
#else
    QSKIP("file modes are POSIX");
#endif
}

void TestCsvExport::saveFileFailureKeepsEarlierFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("missing folder") << QStringLiteral("no-such-folder/records.csv");
    // The target's name is already taken by a folder, which the test creates first, so there is no
    // file there to replace.
    QTest::newRow("a folder") << QStringLiteral("folder.csv");
}

void TestCsvExport::saveFileFailureKeepsEarlierFile()
{
    QFETCH(QString, target);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));
    QString error;
    // The literal becomes a QByteArray and so picks the overload that saves finished text.
    QVERIFY(!CsvExport::saveFile(dir.filePath(target), "My_tag_id\n", &error));
    QVERIFY(!error.isEmpty());
    // Saving must not create the missing folder on its own.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("no-such-folder"))));
}

void TestCsvExport::mailUrlCarriesTheText()
{
    // Month 13 in the second record adds a line with empty date columns, so the body also carries
    // neighbouring commas and quotes.
    const QByteArray csv =
        CsvExport::build(join({::workedExample(), record(3, {packet(4, 5, 2021, 13, 1, 1, 1)})}), false);
    const QUrl url = CsvExport::mailUrl(csv);
    QVERIFY(url.isValid());
    QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    // An empty path means the mail has no recipient yet.
    QCOMPARE(url.path(), QString());
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("Recent contacts"));
    // Decoded fully, the body must equal the text again, line feeds and quotes included.
    QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), QString::fromUtf8(csv));
    // What reaches the mail program: nothing a URL cannot carry is left raw.
    const QByteArray encoded = url.toEncoded();
    QVERIFY(!encoded.contains('\n'));
    QVERIFY(!encoded.contains(' '));
    QVERIFY(!encoded.contains('"'));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCsvExport)
#include "tst_csvexport.moc"

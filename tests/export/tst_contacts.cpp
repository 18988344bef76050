// The contacts table: the same rows and texts as the CSV, sorting by value,
// the date and tag filters, the per-day counts, reading CSV files back (also
// as spreadsheets write them), the per-tag summary, and the chart's
// arithmetic.
#include "export/contactsmodel.h"
#include "export/contactview.h"
#include "export/csvexport.h"
#include "export/tagsummary.h"

#include "fixtures.h"
#include "testenv.h"
#include "zoneoverride.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

using ContactView::Grouping;
// Lets Grouping be a column type in the data tables of Qt Test, which stores its values by meta
// type.
Q_DECLARE_METATYPE(Grouping)

namespace {

// Builds a packet without checking the date, so that the tests can also make month 13, day 0 or
// hour 24.
Packet packet(quint16 rfTagId, quint16 duration, int year, int month, int day, int hour, int minute)
{
    Packet p;
    p.rfTagId = rfTagId;
    p.contactDuration = duration;
    // The minute takes bits 0 to 5, the hour bits 6 to 10 and the day the bits from 11 up. Day 27,
    // 23:50 gives 27 * 2048 + 23 * 64 + 50 = 56818. Year and month have fields of their own.
    p.timestamp1 = quint16((day << 11) | (hour << 6) | minute);
    p.year = quint16(year);
    p.month = quint8(month);
    return p;
}

// In Europe/Berlin the clocks went forward on 2021-03-28 at 02:00: 02:30
// does not exist there, and the CSV leaves that contact's Date and Time
// empty like those of an invalid date.
RecordList fixture()
{
    // The arguments of append() are the record's number, its own tag and its packets. Durations
    // come out halved and rounded down in the table, so 20 here is 10 minutes there.
    RecordList records;
    records.append(5, 42,
                   {packet(21, 20, 2021, 3, 27, 23, 50), packet(300, 18, 2021, 3, 28, 2, 30),
                    packet(21, 200, 2021, 3, 28, 12, 0)});
    // A record without contacts gives no row but still counts as a record.
    records.append(6, 42, {});
    // Month 13 makes the first contact undated. Hour 24 is accepted and comes out as 00:00 of the
    // same day, 2021-04-01.
    records.append(7, 42, {packet(0xBEEF, 2, 2021, 13, 1, 1, 1), packet(21, 65535, 2021, 4, 1, 24, 0)});
    // A year of five digits catches dates compared or cut as text; day 0 makes the second contact
    // undated. A raw duration of 1 becomes 0 minutes.
    records.append(65535, 0x0A0B, {packet(42, 4, 10000, 1, 1, 8, 0), packet(300, 1, 2021, 3, 0, 9, 0)});
    // The lowest number comes last, so sorting by number differs from the order of the records.
    // 03:15 lies just after the skipped hour.
    records.append(1, 42, {packet(7, 10, 2021, 3, 28, 3, 15)});
    return records;
}
// The record number of each row in row order; 6 is missing because that record is empty.
const QList<quint32> fixtureNumbers{5, 5, 5, 7, 7, 65535, 65535, 1};

const QByteArray header = "My_tag_id,RF_tag_id,Contact_duration,Date,Time";

// The reference: a CSV's data lines cut at their commas, the Time's quotes
// removed.
QList<QStringList> csvRows(const QByteArray &csv)
{
    // A complete CSV ends with a line end, so the last piece of the split is empty. The check
    // below asks for that, and a file cut short does not pass as a reference.
    QList<QByteArray> lines = csv.split('\n');
    // One marker row in place of an empty list: two empty lists would compare as equal and hide
    // the failure.
    if (lines.value(0) != header || !lines.last().isEmpty())
        return {{QStringLiteral("<not a CSV of this tool>")}};
    lines.removeFirst();
    lines.removeLast();
    QList<QStringList> rows;
    for (const QByteArray &line : qAsConst(lines)) {
        // A plain split is enough, as none of the five fields holds a comma.
        QStringList fields = QString::fromLatin1(line).split(QLatin1Char(','));
        // An empty time is written as two quotes and becomes an empty text here, which is what the
        // model shows.
        fields.last().remove(QLatin1Char('"'));
        rows << fields;
    }
    return rows;
}

// Starts at the own tag and so leaves out the Number column, which has no counterpart in the CSV;
// tests that care about it read it separately.
QList<QStringList> modelRows(const QAbstractItemModel &model)
{
    QList<QStringList> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList fields;
        for (int c = ContactList::OwnTag; c < ContactList::ColumnCount; ++c)
            fields << model.index(r, c).data().toString();
        rows << fields;
    }
    return rows;
}

// Gives the proxy's rows as row numbers of the source model, in the order shown. One expected list
// thus checks both which rows pass and how they are sorted.
QList<int> sourceRows(const QSortFilterProxyModel &proxy)
{
    QList<int> rows;
    for (int r = 0; r < proxy.rowCount(); ++r)
        rows << proxy.mapToSource(proxy.index(r, 0)).row();
    return rows;
}

// "yyyy-MM-dd" also for years past 9999, as the CSV writes them.
QString dateText(const QDate &date)
{
    // The width of 4 is a minimum: 2021 stays as it is and 10000 keeps its five digits, while
    // month 3 becomes 03.
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

} // namespace

// Qt Test runs initTestCase() first and then the other slots; a slot with a partner named with
// _data runs once for each row of that table. A new test needs its slot declared here to be run.
class TestContacts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rowsAndTextsEqualTheCsv_data();
    void rowsAndTextsEqualTheCsv();
    void sortsByValue_data();
    void sortsByValue();
    void filters_data();
    void filters();
    void perDayCountsEqualTheCsv();

    void roundTrip_data();
    void roundTrip();
    void malformedFiles_data();
    void malformedFiles();
    void openedFiles_data();
    void openedFiles();
    void tagSummaryEqualsTheCsv();

    void barUnderThePointer_data();
    void barUnderThePointer();
    void groupingFitsTheWidth_data();
    void groupingFitsTheWidth();
    void countLabels_data();
    void countLabels();
    void dateLabels_data();
    void dateLabels();
    void durations_data();
    void durations();

private:
    // Members are destroyed in reverse order, so the zone override ends before the environment it
    // was set up in.
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<ZoneOverride> zone;
};

void TestContacts::initTestCase()
{
    env = std::make_unique<TestEnvironment>();
    // Without the zone's data 02:30 on 2021-03-28 would not be a missing time and the expected
    // rows would be wrong. Skipping here skips the tests that follow as well.
    if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")))
        QSKIP("time zone data not installed");
    // Held by a member, since the zone has to stay in force after this function returns.
    zone = std::make_unique<ZoneOverride>("Europe/Berlin");
}

void TestContacts::rowsAndTextsEqualTheCsv_data()
{
    QTest::addColumn<bool>("decimal");
    QTest::newRow("decimal") << true;
    QTest::newRow("hexadecimal") << false;
}

// Feeds the same records to the exporter and to the contact list, and expects the same rows from
// both.
void TestContacts::rowsAndTextsEqualTheCsv()
{
    QFETCH(bool, decimal);
    const QByteArray csv = CsvExport::build(fixture(), decimal);
    ContactsModel model;
    model.setContacts(ContactList::fromRecords(fixture(), decimal));

    QCOMPARE(modelRows(model), csvRows(csv));
    // The numbers are compared apart from the other columns, because the CSV does not hold them.
    QList<quint32> numbers;
    for (int r = 0; r < model.rowCount(); ++r)
        numbers << model.index(r, ContactList::Number).data().toString().toUInt();
    QCOMPARE(numbers, fixtureNumbers);
    // What Save CSV and Send to HR deliver.
    QCOMPARE(model.contacts().csv(), csv);

    const ContactList &list = model.contacts();
    // Counts the empty record 6 too.
    QCOMPARE(list.records(), 5);
    // The skipped 02:30, month 13 and day 0.
    QCOMPARE(list.undated(), 3);
    QCOMPARE(list.distinctContactTags(), 5); // 21, 300, 0xBEEF, 42, 7
    // The terms stand in row order and are the raw durations halved: 65535 gives 32767 and 1 gives
    // 0. The sum is 32894.
    QCOMPARE(list.totalMinutes(), qint64(10 + 9 + 100 + 1 + 32767 + 2 + 0 + 5));
}

// The expected lists hold source rows. Rows with equal values keep their source order, as 0, 1 and
// 2 do under number 5.
void TestContacts::sortsByValue_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QList<int>>("rows");
    // Rows: 0 "42,21,10,2021-03-27,23:50"  1 "42,300,9,,"
    // 2 "42,21,100,2021-03-28,12:00"  3 "42,48879,1,,"  4 "42,21,32767,2021-04-01,00:00"
    // 5 "2571,42,2,10000-01-01,08:00"  6 "2571,300,0,,"  7 "42,7,5,2021-03-28,03:15"
    QTest::newRow("number") << int(ContactList::Number) << false << QList<int>{7, 0, 1, 2, 3, 4, 5, 6};
    QTest::newRow("own tag") << int(ContactList::OwnTag) << false << QList<int>{0, 1, 2, 3, 4, 7, 5, 6};
    // By value 7 < 21 < 42 < 300 < 48879; as text 300 would come before 42, and 7 last.
    QTest::newRow("contact tag") << int(ContactList::ContactTag) << false
                                 << QList<int>{7, 0, 2, 4, 5, 1, 6, 3};
    // The minutes are 0, 1, 2, 5, 9, 10, 100, 32767. As text 10 would come before 9.
    QTest::newRow("duration") << int(ContactList::Duration) << false << QList<int>{6, 3, 5, 7, 1, 0, 2, 4};
    QTest::newRow("duration, descending")
        << int(ContactList::Duration) << true << QList<int>{4, 2, 0, 1, 7, 5, 3, 6};
    // The undated rows 1, 3 and 6 keep their order. Rows 7 and 2 share a day and are told apart by
    // 03:15 and 12:00. Year 10000 comes last, though as text it would come before 2021.
    QTest::newRow("date, undated first, then time")
        << int(ContactList::Date) << false << QList<int>{1, 3, 6, 0, 7, 2, 4, 5};
    // Sorts by time of day whatever the date: 00:00 of row 4 comes first among the dated rows and
    // 23:50 of row 0 last.
    QTest::newRow("time") << int(ContactList::Time) << false << QList<int>{1, 3, 6, 4, 7, 5, 2, 0};
}

void TestContacts::sortsByValue()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QList<int>, rows);
    ContactsModel model;
    model.setContacts(ContactList::fromRecords(fixture(), true));
    ContactsFilterModel proxy;
    proxy.setContactsModel(&model);
    // Sorts through the proxy, so the source model keeps its order and its row numbers can serve
    // as the expected values.
    proxy.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QCOMPARE(sourceRows(proxy), rows);
}

void TestContacts::filters_data()
{
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QList<int>>("rows");
    // An invalid date stands for a bound that is not set.
    const QDate none;
    const QDate change(2021, 3, 28);
    QTest::newRow("no filter") << true << none << none << QString() << QList<int>{0, 1, 2, 3, 4, 5, 6, 7};
    // Row 1 was recorded on this day too, but at the skipped 02:30, so it is undated and does not
    // pass.
    QTest::newRow("the clock-change day") << true << change << change << QString() << QList<int>{2, 7};
    // A single bound is enough to drop the undated rows 1, 3 and 6; without a lower bound they do
    // not count as early.
    QTest::newRow("open start") << true << none << change << QString() << QList<int>{0, 2, 7};
    QTest::newRow("open end") << true << QDate(2021, 3, 29) << none << QString() << QList<int>{4, 5};
    // Row 5 passes by its contact tag and the others by their own tag. Row 6, with tags 2571 and
    // 300, is the one left out.
    QTest::newRow("own or contact tag")
        << true << none << none << QStringLiteral("42") << QList<int>{0, 1, 2, 3, 4, 5, 7};
    // Both filters have to match: row 6 has the own tag 2571 as well, but no date. The spaces
    // around the tag are ignored.
    QTest::newRow("tag and day") << true << QDate(10000, 1, 1) << QDate(10000, 1, 1)
                                 << QStringLiteral(" 2571 ") << QList<int>{5};
    // 0xBEEF is the contact tag of row 3; the mixed case shows that letters match in either case.
    QTest::newRow("hexadecimal, any case")
        << false << none << none << QStringLiteral("bEeF") << QList<int>{3};
    QTest::newRow("no match") << false << none << none << QStringLiteral("12345") << QList<int>{};
}

void TestContacts::filters()
{
    QFETCH(bool, decimal);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QString, tag);
    QFETCH(QList<int>, rows);
    ContactsModel model;
    model.setContacts(ContactList::fromRecords(fixture(), decimal));
    ContactsFilterModel proxy;
    proxy.setContactsModel(&model);
    // With neither bound given the range is left unset, so the first row of the table tests the
    // proxy as it starts out.
    if (from.isValid() || to.isValid())
        proxy.setDateRange(from, to);
    proxy.setTagFilter(tag);
    QCOMPARE(sourceRows(proxy), rows);

    // Taking both filters away has to bring back every row, undated ones included.
    proxy.clearDateRange();
    proxy.setTagFilter(QString());
    QCOMPARE(proxy.rowCount(), model.rowCount());
}

// Contacts every few hours over the weeks of both clock changes of 2021,
// with an invalid date now and then.
void TestContacts::perDayCountsEqualTheCsv()
{
    // A fixed seed gives the same contacts on each run, so a failure can be repeated.
    QRandomGenerator random(20210328);
    RecordList records = fixture();
    // Each start covers 14 days: March 20 to April 2 holds the change of March 28, and October 24
    // to November 6 that of October 31.
    for (const QDate &start : {QDate(2021, 3, 20), QDate(2021, 10, 24)}) {
        for (int r = 0; r < 60; ++r) {
            const quint16 myTagId = quint16(random.bounded(4));
            QVector<Packet> packets;
            for (int p = 0; p < 10; ++p) {
                const QDate day = start.addDays(random.bounded(14));
                // About one packet in twenty gets month 13 and so no valid date. With 2 * 60 * 10
                // = 1200 packets that is around 60.
                const int month = random.bounded(20) == 0 ? 13 : day.month();
                packets << packet(quint16(random.bounded(100)), quint16(random.bounded(400)), day.year(),
                                  month, day.day(), random.bounded(24), random.bounded(60));
            }
            // Numbers 0 to 59 come up twice and overlap those of the fixture. That does no harm,
            // as contacts are counted by day and not by record.
            records.append(quint16(r), myTagId, packets);
        }
    }
    const QByteArray csv = CsvExport::build(records, false);
    // The reference is counted from the Date texts of the CSV alone, without the date handling of
    // ContactList.
    std::map<QString, int> expected;
    int undated = 0;
    for (const QStringList &row : csvRows(csv)) {
        if (row.value(3).isEmpty())
            ++undated;
        else
            ++expected[row.value(3)];
    }

    const ContactList list = ContactList::fromRecords(records, false);
    std::map<QString, int> counted;
    QDate previous;
    for (const ContactList::DayCount &day : list.days()) {
        // The days have to ascend strictly, so no day may come twice. The first pass has no
        // previous day to compare with.
        QVERIFY(!previous.isValid() || previous < day.day);
        previous = day.day;
        // Written in the CSV's form, so that both maps have the same kind of key.
        counted[dateText(day.day)] = day.contacts;
    }
    // Makes sure that the reference did count undated rows; otherwise the next comparison could be
    // 0 against 0.
    QVERIFY(undated > 0);
    QCOMPARE(list.undated(), undated);
    QCOMPARE(counted, expected);
}

// Each row is one way in which the same export may reach the reader.
void TestContacts::roundTrip_data()
{
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<bool>("lastLineEnded");
    QTest::newRow("decimal") << true << QByteArray("\n") << true;
    QTest::newRow("hexadecimal") << false << QByteArray("\n") << true;
    QTest::newRow("CR LF, as on Windows") << false << QByteArray("\r\n") << true;
    QTest::newRow("last line not ended") << true << QByteArray("\n") << false;
}

// Export, open the file, the same rows; Save CSV then writes the bytes the
// export wrote.
void TestContacts::roundTrip()
{
    QFETCH(bool, decimal);
    QFETCH(QByteArray, lineEnd);
    QFETCH(bool, lastLineEnded);
    const QByteArray csv = CsvExport::build(fixture(), decimal);
    QByteArray file = csv;
    // Changes every line end, that of the header included.
    file.replace("\n", lineEnd);
    // Cuts off the final line end, which is two bytes long for CR LF.
    if (!lastLineEnded)
        file.chop(lineEnd.size());

    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("contacts.csv"));
    {
        // The inner block closes the file, which flushes it, before it is opened again for
        // reading.
        QFile out(name);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    QFile in(name);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QString error;
    ContactsModel model;
    model.setContacts(ContactList::fromCsv(in.readAll(), &error));
    QCOMPARE(error, QString());
    ContactsModel fromRecords;
    fromRecords.setContacts(ContactList::fromRecords(fixture(), decimal));
    QCOMPARE(modelRows(model), modelRows(fromRecords));
    // Compared with the export and not with the file read: CR LF or a missing last line end must
    // not come back when saving.
    QCOMPARE(model.contacts().csv(), csv);
    // Rows of a file are numbered by their line.
    QCOMPARE(model.contacts().records(), -1);
    QCOMPARE(model.index(0, ContactList::Number).data().toString(), QStringLiteral("2"));
    QCOMPARE(model.index(7, ContactList::Number).data().toString(), QStringLiteral("9"));
    // The same column is headed Line here, as a file's rows have no record number.
    QCOMPARE(model.headerData(ContactList::Number, Qt::Horizontal).toString(), QStringLiteral("Line"));
}

// Each row has one fault and the exact message expected for it, with lines counted from 1 and the
// header included.
void TestContacts::malformedFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    const QByteArray good = header + "\n42,21,5,2021-04-10,\"20:46\"\n";
    const QString columns = QStringLiteral("\"My_tag_id,RF_tag_id,Contact_duration,Date,Time\"");
    QTest::newRow("empty file") << QByteArray()
                                << "Line 1: the file is empty; expected the header " + columns + '.';
    QTest::newRow("wrong header") << QByteArray("My_tag_id;RF_tag_id\n42;21\n")
                                  << "Line 1: \"My_tag_id;RF_tag_id\" is not the header " + columns + '.';
    // The length is given because the bytes are not text. The first line ends at the CR LF, and
    // its unprintable first byte is shown as a question mark.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n", 8)
                            << "Line 1: \"?PNG\" is not the header " + columns + '.';
    // good.mid(header.size() + 1) is the contact line without the header. A valid line after the
    // wrong one shows that the wrong one is not passed over.
    QTest::newRow("short line") << good + "42,21,5,2021-04-10\n" + good.mid(header.size() + 1)
                                << "Line 3: \"42,21,5,2021-04-10\" does not have the five columns " +
                                       columns + '.';
    // The final comma opens a sixth field, and even an empty one is too many.
    QTest::newRow("a column too many") << good + "42,21,5,2021-04-10,\"20:46\",\n"
                                       << "Line 3: \"42,21,5,2021-04-10,\"20:46\",\" does not have the five "
                                          "columns " +
                                              columns + '.';
    // A blank line is an error when a contact follows it; blank lines at the end are accepted, as
    // openedFiles_data() shows.
    QTest::newRow("blank line between contacts")
        << good + "\n" + good.mid(header.size() + 1)
        << "Line 3: \"\" does not have the five columns " + columns + '.';
    // The form is right but February has no day 30, so the calendar is checked too.
    QTest::newRow("bad date") << header + "\n42,21,5,2021-02-30,\"20:46\"\n"
                              << QStringLiteral("Line 2: Date \"2021-02-30\" is not a date as yyyy-MM-dd.");
    QTest::newRow("date in another form") << header + "\n42,21,5,10.04.2021,\"20:46\"\n"
                                          << QStringLiteral("Line 2: Date \"10.04.2021\" is not a date as "
                                                            "yyyy-MM-dd.");
    // The export turns a packet's hour 24 into 00:00, so a file never needs 24:00 and the reader
    // refuses it.
    QTest::newRow("bad time") << good + "42,21,5,2021-04-10,\"24:00\"\n"
                              << QStringLiteral("Line 3: Time \"24:00\" is not a time as hh:mm.");
    QTest::newRow("time with seconds") << good + "42,21,5,2021-04-10,20:46:00\n"
                                       << QStringLiteral("Line 3: Time \"20:46:00\" is not a time as hh:mm.");
    QTest::newRow("a date as a spreadsheet shows it")
        << good + "42,21,5,4/10/2021,20:46\n"
        << QStringLiteral("Line 3: Date \"4/10/2021\" is not a date as yyyy-MM-dd.");
    // Date and Time are empty together in the export, so a time alone does not fit.
    QTest::newRow("time without a date")
        << good + "42,21,5,,\"20:46\"\n"
        << QStringLiteral("Line 3: Time \"20:46\" without a Date; expected an "
                          "empty \"\".");
    // One more than 65535, the largest id that 16 bits hold.
    QTest::newRow("tag id past 16 bits") << good + "65536,21,5,2021-04-10,\"20:46\"\n"
                                         << QStringLiteral("Line 3: My_tag_id \"65536\" is not a tag id.");
    // The same 65536 in hexadecimal, with leading zeros and a capital X.
    QTest::newRow("hexadecimal tag id past 16 bits")
        << good + "42,0X00010000,5,2021-04-10,\"20:46\"\n"
        << QStringLiteral("Line 3: RF_tag_id \"0X00010000\" is not a tag id.");
    // The export halves a 16-bit number, so the longest duration it can write is 65535 / 2 =
    // 32767.
    QTest::newRow("duration past the export's")
        << good + "42,21,32768,2021-04-10,\"20:46\"\n"
        << QStringLiteral("Line 3: Contact_duration \"32768\" is not a "
                          "duration.");
}

// Nothing of a file that does not fit is loaded.
void TestContacts::malformedFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QString error;
    ContactsModel model;
    // The second line of several of these files is good, so a reader that kept the rows before the
    // fault would fail the checks below.
    model.setContacts(ContactList::fromCsv(file, &error));
    QCOMPARE(error, message);
    QCOMPARE(model.rowCount(), 0);
    // Not even a header is written, unlike for a file that holds a header and no contacts.
    QVERIFY(model.contacts().csv().isEmpty());
    QVERIFY(model.contacts().days().isEmpty());
}

// What Open CSV makes of the files people have: the tool's own, and the
// same after a spreadsheet program opened and saved it. Each either gives
// the tool's rows (kept in the tool's form, so Save CSV writes that) or
// names its first line that does not fit.
void TestContacts::openedFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("rows"); // the CSV kept, in the tool's form
    QTest::addColumn<QString>("message");
    const QByteArray edges = Fixtures::contactsEdges();
    const QByteArray bom = "\xEF\xBB\xBF";
    const auto crlf = [](QByteArray text) { return text.replace("\n", "\r\n"); };
    // A spreadsheet's re-save: UTF-8 with a byte-order mark, CR LF, the
    // time as the cell shows it (no quotes, no leading zero), an empty time
    // empty, and a blank last row.
    QByteArray resaved = edges;
    // The order counts: the zero after an opening quote can be found only while that quote is
    // still there. A time of "08:05" becomes 8:05, and the last step takes off the quotes that
    // remain.
    resaved.replace("\"\"", "");
    resaved.replace("\"0", "");
    resaved.replace("\"", "");
    // The row of four commas is five empty cells and has to count as a blank line.
    resaved = bom + crlf(resaved) + ",,,,\r\n";

    QTest::newRow("the tool's file") << edges << edges << QString();
    QTest::newRow("byte-order mark") << bom + edges << edges << QString();
    QTest::newRow("CR LF") << crlf(edges) << edges << QString();
    QTest::newRow("trailing blank line") << edges + "\n" << edges << QString();
    QTest::newRow("trailing blank lines, CR LF") << crlf(edges + "\n\n") << edges << QString();
    QTest::newRow("last line not ended") << edges.chopped(1) << edges << QString();
    // The expected rows are the original ones, so quotes and leading zeros of the times have to
    // come back on saving.
    QTest::newRow("spreadsheet re-save") << resaved << edges << QString();
    // And one that quotes every field (a spreadsheet's "quote all" choice).
    QByteArray allQuoted;
    // Strips the quotes the line has, then puts new ones around each field: 42,21 becomes
    // "42","21". The empty piece after the last line end is left out.
    for (const QByteArray &line : edges.split('\n')) {
        if (!line.isEmpty())
            allQuoted += '"' + QByteArray(line).replace("\"", "").replace(",", "\",\"") + "\"\n";
    }
    QTest::newRow("every field quoted") << allQuoted << edges << QString();
    // No contacts but no error either, and the header is kept. An empty file, below, is refused
    // and leaves nothing.
    QTest::newRow("header only") << header + "\n" << header + "\n" << QString();
    QTest::newRow("header only, BOM, CR LF, blank line") << bom + header + "\r\n\r\n"
                                                         << header + "\n"
                                                         << QString();
    QTest::newRow("empty") << QByteArray() << QByteArray()
                           << QStringLiteral("Line 1: the file is empty; expected the header "
                                             "\"My_tag_id,RF_tag_id,Contact_duration,Date,Time\".");
    // The blank line becomes a fault through the contact after it, and the eight good contacts
    // before it are dropped too.
    QTest::newRow("blank line, then a contact")
        << edges + "\n" + edges.split('\n').at(1) + "\n"
        << QByteArray()
        << QStringLiteral("Line 10: \"\" does not have the five columns "
                          "\"My_tag_id,RF_tag_id,Contact_duration,Date,Time\".");
    // The length is needed because the text holds zero bytes. Zeros and the two leading bytes each
    // show as a question mark.
    QTest::newRow("UTF-16, as \"Unicode text\"")
        << QByteArray("\xFF\xFEM\0y\0_\0t\0", 10) << QByteArray()
        << QStringLiteral("Line 1: \"??M?y?_?t?\" is not the header "
                          "\"My_tag_id,RF_tag_id,Contact_duration,Date,Time\".");
}

void TestContacts::openedFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, rows);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("contacts.csv")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    // Closed by hand, so that the bytes are on disk before the second QFile reads them.
    out.close();

    QFile in(out.fileName());
    QVERIFY(in.open(QIODevice::ReadOnly));
    QString error;
    // Goes through the file itself, while roundTrip() and malformedFiles() pass in bytes already
    // read.
    const ContactList list = ContactList::fromFile(in, &error);
    QCOMPARE(error, message);
    QCOMPARE(list.csv(), rows);
    // One line of the kept CSV is the header. For a refused file the count is 0 - 1, which max()
    // raises to 0.
    QCOMPARE(list.size(), std::max(0, int(rows.count('\n')) - 1));
    // row(0) needs at least one contact, and the refused and header-only files have none.
    if (list.size() > 0) {
        // Numbered by the file's lines, a byte-order mark or not.
        QCOMPARE(list.row(0).number, 2u);
        QCOMPARE(list.row(list.size() - 1).number, quint32(list.size() + 1));
    }
}

// The summary per contact tag against a count made from the CSV's text.
void TestContacts::tagSummaryEqualsTheCsv()
{
    const QByteArray csv = Fixtures::contactsEdges();
    struct Count
    {
        // first and last stay empty for a tag without a dated contact.
        int contacts = 0;
        qint64 minutes = 0;
        QString first, last;
    };
    // "yyyy-MM-dd hh:mm" in date order, also past the year 9999.
    const auto key = [](const QString &when) { return when.rightJustified(17, QLatin1Char('0')); };
    std::map<QString, Count> expected;
    for (const QStringList &row : csvRows(csv)) {
        // The first use of a tag creates its entry with zero counts.
        Count &count = expected[row.at(1)];
        ++count.contacts;
        count.minutes += row.at(2).toLongLong();
        // An undated contact adds to the number and the minutes of its tag, but not to its first
        // and last time.
        if (row.at(3).isEmpty())
            continue;
        const QString when = row.at(3) + QLatin1Char(' ') + row.at(4);
        // key() fills up to 17 characters, so 2021-03-28 12:00 gets a leading zero and sorts
        // before 10000-01-01 08:00. Without it the text starting with 1 would come first.
        if (count.first.isEmpty() || key(when) < key(count.first))
            count.first = when;
        if (count.last.isEmpty() || key(when) > key(count.last))
            count.last = when;
    }
    QList<QStringList> expectedRows;
    for (const auto &entry : expected) {
        expectedRows << QStringList{entry.first, QString::number(entry.second.contacts),
                                    QString::number(entry.second.minutes), entry.second.first,
                                    entry.second.last};
    }
    // Most minutes first, then most contacts, then the tag's text ascending. Tags are unique, so
    // no two rows tie and the order is fully settled.
    std::sort(expectedRows.begin(), expectedRows.end(), [](const QStringList &a, const QStringList &b) {
        if (a.at(2).toLongLong() != b.at(2).toLongLong())
            return a.at(2).toLongLong() > b.at(2).toLongLong();
        if (a.at(1).toInt() != b.at(1).toInt())
            return a.at(1).toInt() > b.at(1).toInt();
        return a.at(0) < b.at(0);
    });

    QString error;
    const ContactList list = ContactList::fromCsv(csv, &error);
    QCOMPARE(error, QString());
    // The C locale writes numbers without group separators, as QString::number() does in the
    // expected rows.
    QLocale::setDefault(QLocale::c());
    TagSummary summary;
    summary.setContacts(&list);
    QList<QStringList> rows;
    for (int r = 0; r < summary.rowCount(); ++r) {
        QStringList fields;
        for (int c = 0; c < TagSummary::ColumnCount; ++c)
            fields << summary.index(r, c).data().toString();
        rows << fields;
    }
    // Put back before the comparisons: a failing QCOMPARE leaves the function at once, and later
    // tests would run with the C locale.
    QLocale::setDefault(QLocale::system());
    QCOMPARE(rows, expectedRows);
    QCOMPARE(summary.rowCount(), list.distinctContactTags());
}

// Which period a click at x means: the one whose slot holds x, and where a
// pixel holds several slots, the tallest bar drawn in it.
void TestContacts::barUnderThePointer_data()
{
    QTest::addColumn<Grouping>("grouping");
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("x");
    QTest::addColumn<QDate>("period");
    // Ten slots of 50 pixels by day, or two weeks of 250 pixels each, starting on March 2 and
    // March 9.
    const QDate tenFirst(2026, 3, 2), tenLast(2026, 3, 11); // Monday to Wednesday
    const QDate yearFirst(2025, 1, 1), yearLast(2025, 12, 31);
    const QDate elevenFirst(2015, 1, 1), elevenLast(2025, 12, 31);
    const QDate none;
    // 10 days
    QTest::newRow("10 days, day, left edge")
        << Grouping::Day << tenFirst << tenLast << 500.0 << 0.5 << tenFirst;
    // 250.5 / 50 = 5.01, so slot 5, counted from 0: March 7.
    QTest::newRow("10 days, day, middle")
        << Grouping::Day << tenFirst << tenLast << 500.0 << 250.5 << QDate(2026, 3, 7);
    // 99.5 / 50 = 1.99 is still slot 1, March 3: the gap beside a bar belongs to the bar's slot.
    QTest::newRow("10 days, day, in the gap before a bar's end")
        << Grouping::Day << tenFirst << tenLast << 500.0 << 99.5 << QDate(2026, 3, 3);
    QTest::newRow("10 days, day, right edge")
        << Grouping::Day << tenFirst << tenLast << 500.0 << 499.5 << tenLast;
    // The plot's width is the first x outside it, while 499.5 above still hits the last day.
    QTest::newRow("10 days, day, right of the plot")
        << Grouping::Day << tenFirst << tenLast << 500.0 << 500.0 << none;
    QTest::newRow("10 days, day, left of the plot")
        << Grouping::Day << tenFirst << tenLast << 500.0 << -0.5 << none;
    QTest::newRow("10 days, week, first")
        << Grouping::Week << tenFirst << tenLast << 500.0 << 249.5 << tenFirst;
    QTest::newRow("10 days, week, second")
        << Grouping::Week << tenFirst << tenLast << 500.0 << 250.5 << QDate(2026, 3, 9);
    // The period is named by its own start, March 1, although the range begins on March 2.
    QTest::newRow("10 days, month") << Grouping::Month << tenFirst << tenLast << 500.0 << 10.5
                                    << QDate(2026, 3, 1);
    // 1 year: slots of 1.6 days, 11.3 px and 50 px
    QTest::newRow("1 year, day") << Grouping::Day << yearFirst << yearLast << 600.0 << 300.0
                                 << QDate(2025, 7, 2);
    // January 1, 2025 is a Wednesday, so the first week begins in the year before.
    QTest::newRow("1 year, week, starting the Monday before")
        << Grouping::Week << yearFirst << yearLast << 600.0 << 5.5 << QDate(2024, 12, 30);
    // 53 weeks in 600 pixels are 11.3 pixels each; 300 / 11.3 gives slot 26, and 26 weeks after
    // 2024-12-30 is 2025-06-30.
    QTest::newRow("1 year, week") << Grouping::Week << yearFirst << yearLast << 600.0 << 300.0
                                  << QDate(2025, 6, 30);
    QTest::newRow("1 year, month, end of January")
        << Grouping::Month << yearFirst << yearLast << 600.0 << 49.9 << QDate(2025, 1, 1);
    // Twelve slots of 50 pixels: x = 50.0 lies on the border and belongs to the slot on its right.
    QTest::newRow("1 year, month, start of February")
        << Grouping::Month << yearFirst << yearLast << 600.0 << 50.0 << QDate(2025, 2, 1);
    // 11 years in 820 px: five days a pixel. The spike of 450 contacts on
    // 2024-02-29 is drawn in pixel 682, whose middle lies on 2024-02-27.
    QTest::newRow("11 years, day, the spike")
        << Grouping::Day << elevenFirst << elevenLast << 820.0 << 682.5 << QDate(2024, 2, 29);
    QTest::newRow("11 years, day, the pixel's other edge")
        << Grouping::Day << elevenFirst << elevenLast << 820.0 << 682.99 << QDate(2024, 2, 29);
    // With no bar in the pixel the slot under x decides: 10.5 * 4018 / 820 = 51.4, and day 51 from
    // January 1 is February 21.
    QTest::newRow("11 years, day, a pixel without bars")
        << Grouping::Day << elevenFirst << elevenLast << 820.0 << 10.5 << QDate(2015, 2, 21);
    QTest::newRow("11 years, week") << Grouping::Week << elevenFirst << elevenLast << 820.0 << 400.5
                                    << QDate(2020, 5, 11);
    // 132 months: 400.5 * 132 / 820 = 64.5, and month 64 counted from January 2015 is May 2020.
    QTest::newRow("11 years, month") << Grouping::Month << elevenFirst << elevenLast << 820.0 << 400.5
                                     << QDate(2020, 5, 1);
    QTest::newRow("11 years, month, last")
        << Grouping::Month << elevenFirst << elevenLast << 820.0 << 819.5 << QDate(2025, 12, 1);
}

void TestContacts::barUnderThePointer()
{
    QFETCH(Grouping, grouping);
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(double, width);
    QFETCH(double, x);
    QFETCH(QDate, period);
    // A few contacts around the leap day, most of them on it.
    const QVector<ContactList::DayCount> days{{QDate(2015, 1, 5), 2},    {QDate(2024, 2, 27), 3},
                                              {QDate(2024, 2, 29), 450}, {QDate(2024, 3, 1), 2},
                                              {QDate(2024, 3, 2), 1},    {QDate(2025, 7, 2), 4}};
    // barAt() gets the bars as well as the number of periods, as it needs their heights to choose
    // among slots that share a pixel.
    const QVector<ContactView::Bar> bars = ContactView::bars(days, first, last, grouping);
    const qint64 index = ContactView::barAt(x, width, ContactView::periodCount(first, last, grouping), bars);
    // A negative index means that x is outside the plot; it becomes the invalid date the table
    // expects there.
    QCOMPARE(index < 0 ? QDate() : ContactView::periodStartAt(index, first, grouping), period);
}

void TestContacts::groupingFitsTheWidth_data()
{
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<Grouping>("grouping");
    QTest::newRow("10 days") << QDate(2026, 3, 2) << QDate(2026, 3, 11) << 500 << Grouping::Day;
    // 2000 / 365 leaves 5.5 pixels a day, which is enough for bars by day.
    QTest::newRow("1 year, wide") << QDate(2025, 1, 1) << QDate(2025, 12, 31) << 2000 << Grouping::Day;
    // 600 pixels give a day 1.6 pixels, but a week 11.3.
    QTest::newRow("1 year") << QDate(2025, 1, 1) << QDate(2025, 12, 31) << 600 << Grouping::Week;
    // By week there would be 575 bars at 1.4 pixels; 132 months get 6.2 pixels each.
    QTest::newRow("11 years") << QDate(2015, 1, 1) << QDate(2025, 12, 31) << 820 << Grouping::Month;
    // More than 95000 months fall on 820 pixels, over a hundred to each, and the choice still
    // stays with months.
    QTest::newRow("8000 years: months, however narrow")
        << QDate(2021, 3, 27) << QDate(10000, 1, 1) << 820 << Grouping::Month;
}

void TestContacts::groupingFitsTheWidth()
{
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(int, pixels);
    QFETCH(Grouping, grouping);
    QCOMPARE(ContactView::chooseGrouping(first, last, pixels), grouping);
}

// The axis goes up in round steps to the first step that is not below the maximum: 7 gives steps
// of 2 up to 8, and 450 gives steps of 100 up to 500. Small counts get steps of 1, as there are no
// fractions of a contact.
void TestContacts::countLabels_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("labels");
    const QString en = QStringLiteral("en_US");
    QTest::newRow("1") << 1 << en << QStringList{"0", "1"};
    QTest::newRow("2") << 2 << en << QStringList{"0", "1", "2"};
    QTest::newRow("3") << 3 << en << QStringList{"0", "1", "2", "3"};
    QTest::newRow("7") << 7 << en << QStringList{"0", "2", "4", "6", "8"};
    QTest::newRow("450") << 450 << en << QStringList{"0", "100", "200", "300", "400", "500"};
    QTest::newRow("12,000") << 12000 << en << QStringList{"0", "5,000", "10,000", "15,000"};
    // Only the group separator differs from the row above; the steps do not depend on the locale.
    QTest::newRow("12.000, German") << 12000 << QStringLiteral("de_DE")
                                    << QStringList{"0", "5.000", "10.000", "15.000"};
}

void TestContacts::countLabels()
{
    QFETCH(int, maximum);
    QFETCH(QString, locale);
    QFETCH(QStringList, labels);
    QCOMPARE(ContactView::countLabels(ContactView::countAxis(maximum), QLocale(locale)), labels);
}

void TestContacts::dateLabels_data()
{
    QTest::addColumn<Grouping>("grouping");
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    // Indexes count periods from the one that holds the first date, starting at 0.
    QTest::addColumn<QList<qint64>>("indexes");
    QTest::addColumn<QStringList>("labels");
    // A day has 60 pixels here, so every second day gets a label, 120 pixels apart. The year
    // stands on the first label and is not repeated.
    QTest::newRow("10 days by day") << Grouping::Day << QDate(2026, 3, 2) << QDate(2026, 3, 11)
                                    << QList<qint64>{0, 2, 4, 6, 8}
                                    << QStringList{"2 Mar 2026", "4 Mar", "6 Mar", "8 Mar", "10 Mar"};
    // Index 8 is the week from February 24 to March 2, labelled Mar because March 1 falls in it.
    // Index 0 begins in December 2024 but holds January 1, hence Jan 2025.
    QTest::newRow("1 year by week, on the weeks holding the months' first days")
        << Grouping::Week << QDate(2025, 1, 1) << QDate(2025, 12, 31) << QList<qint64>{0, 8, 17, 26, 35, 43}
        << QStringList{"Jan 2025", "Mar", "May", "Jul", "Sep", "Nov"};
    // A month has about 4.5 pixels, so labels 24 months apart lie 109 pixels from each other.
    // Index 12 is January 2016; the first year gets no label.
    QTest::newRow("11 years by month")
        << Grouping::Month << QDate(2015, 1, 1) << QDate(2025, 12, 31) << QList<qint64>{12, 36, 60, 84, 108}
        << QStringList{"2016", "2018", "2020", "2022", "2024"};
}

// Dates under the bars at calendar boundaries that fit the grouping, each
// on the period holding it, about one per 100 pixels of 600.
void TestContacts::dateLabels()
{
    QFETCH(Grouping, grouping);
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(QList<qint64>, indexes);
    QFETCH(QStringList, labels);
    QList<qint64> gotIndexes;
    QStringList gotLabels;
    // The locale is fixed, so the month names do not depend on the machine.
    for (const ContactView::DateTick &tick : ContactView::dateTicks(
             first, last, grouping, 600, 80, QLocale(QLocale::English, QLocale::UnitedStates))) {
        gotIndexes << tick.index;
        gotLabels << tick.label;
    }
    QCOMPARE(gotLabels, labels);
    QCOMPARE(gotIndexes, indexes);
}

// The rows lie on both sides of each change of form: 59 and 60 minutes, 1439 and 1440.
void TestContacts::durations_data()
{
    QTest::addColumn<qint64>("minutes");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    const QString en = QStringLiteral("en_US");
    QTest::newRow("none") << qint64(0) << en << QStringLiteral("0 min");
    QTest::newRow("under an hour") << qint64(59) << en << QStringLiteral("59 min");
    // From an hour on the minutes have two digits.
    QTest::newRow("an hour") << qint64(60) << en << QStringLiteral("1 h 00 min");
    QTest::newRow("under a day") << qint64(1439) << en << QStringLiteral("23 h 59 min");
    // From a day on the text gives days and hours and drops the minutes; a single day is written
    // in the singular.
    QTest::newRow("a day") << qint64(1440) << en << QStringLiteral("1 day 0 h");
    // 122206964 minutes are 84865 days and 1364 minutes, which is 22 hours; the 44 minutes left
    // over are not shown.
    QTest::newRow("years") << qint64(122206964) << en << QStringLiteral("84,865 days 22 h");
    // The locale changes the separator within the number, while the words stay English.
    QTest::newRow("years, German") << qint64(122206964) << QStringLiteral("de_DE")
                                   << QStringLiteral("84.865 days 22 h");
}

void TestContacts::durations()
{
    QFETCH(qint64, minutes);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QCOMPARE(ContactView::durationText(minutes, QLocale(locale)), text);
}

// Starts the tests without a GUI application, so they run without a display. The include below
// brings in the meta-object code for the class, which is needed because Q_OBJECT stands in a
// source file.
QTEST_GUILESS_MAIN(TestContacts)
#include "tst_contacts.moc"

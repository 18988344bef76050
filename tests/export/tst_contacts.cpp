// The contacts table: the same rows and texts as the CSV, sorting by value,
// the date and tag filters, the per-day counts, and reading CSV files back.
#include "export/contactsmodel.h"
#include "export/csvexport.h"

#include "testenv.h"
#include "zoneoverride.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

namespace {

Packet packet(quint16 rfTagId, quint16 duration, int year, int month, int day, int hour, int minute)
{
    Packet p;
    p.rfTagId = rfTagId;
    p.contactDuration = duration;
    p.timestamp1 = quint16((day << 11) | (hour << 6) | minute);
    p.year = quint16(year);
    p.month = quint8(month);
    return p;
}

Record record(quint16 seq, quint16 myTagId, std::initializer_list<Packet> packets)
{
    Record r;
    r.seqNumber = seq;
    r.myTagId = myTagId;
    for (const Packet &p : packets)
        r.packets.append(p);
    return r;
}

// In Europe/Berlin the clocks went forward on 2021-03-28 at 02:00: 02:30
// does not exist there, and the CSV leaves that contact's Date and Time
// empty like those of an invalid date.
QList<Record> fixture()
{
    return {
        record(5, 42,
               {packet(21, 20, 2021, 3, 27, 23, 50), packet(300, 18, 2021, 3, 28, 2, 30),
                packet(21, 200, 2021, 3, 28, 12, 0)}),
        record(6, 42, {}),
        record(7, 42, {packet(0xBEEF, 2, 2021, 13, 1, 1, 1), packet(21, 65535, 2021, 4, 1, 24, 0)}),
        record(65535, 0x0A0B, {packet(42, 4, 10000, 1, 1, 8, 0), packet(300, 1, 2021, 3, 0, 9, 0)}),
        record(1, 42, {packet(7, 10, 2021, 3, 28, 3, 15)}),
    };
}
const QList<quint32> fixtureNumbers{5, 5, 5, 7, 7, 65535, 65535, 1};

const QByteArray header = "My_tag_id,RF_tag_id,Contact_duration,Date,Time";

// The reference: a CSV's data lines cut at their commas, the Time's quotes
// removed.
QList<QStringList> csvRows(const QByteArray &csv)
{
    QList<QByteArray> lines = csv.split('\n');
    if (lines.value(0) != header || !lines.last().isEmpty())
        return {{QStringLiteral("<not a CSV of this tool>")}};
    lines.removeFirst();
    lines.removeLast();
    QList<QStringList> rows;
    for (const QByteArray &line : qAsConst(lines)) {
        QStringList fields = QString::fromLatin1(line).split(QLatin1Char(','));
        fields.last().remove(QLatin1Char('"'));
        rows << fields;
    }
    return rows;
}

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
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

} // namespace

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

private:
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<ZoneOverride> zone;
};

void TestContacts::initTestCase()
{
    env = std::make_unique<TestEnvironment>();
    if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")))
        QSKIP("time zone data not installed");
    zone = std::make_unique<ZoneOverride>("Europe/Berlin");
}

void TestContacts::rowsAndTextsEqualTheCsv_data()
{
    QTest::addColumn<bool>("decimal");
    QTest::newRow("decimal") << true;
    QTest::newRow("hexadecimal") << false;
}

void TestContacts::rowsAndTextsEqualTheCsv()
{
    QFETCH(bool, decimal);
    const QByteArray csv = CsvExport::build(fixture(), decimal);
    ContactsModel model;
    model.setContacts(ContactList::fromRecords(fixture(), decimal));

    QCOMPARE(modelRows(model), csvRows(csv));
    QList<quint32> numbers;
    for (int r = 0; r < model.rowCount(); ++r)
        numbers << model.index(r, ContactList::Number).data().toString().toUInt();
    QCOMPARE(numbers, fixtureNumbers);
    // What Save CSV and Send to HR deliver.
    QCOMPARE(model.contacts().csv(), csv);

    const ContactList &list = model.contacts();
    QCOMPARE(list.records(), 5);
    QCOMPARE(list.undated(), 3);
    QCOMPARE(list.distinctContactTags(), 5); // 21, 300, 0xBEEF, 42, 7
    QCOMPARE(list.totalMinutes(), qint64(10 + 9 + 100 + 1 + 32767 + 2 + 0 + 5));
}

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
    QTest::newRow("contact tag") << int(ContactList::ContactTag) << false
                                 << QList<int>{7, 0, 2, 4, 5, 1, 6, 3};
    QTest::newRow("duration") << int(ContactList::Duration) << false << QList<int>{6, 3, 5, 7, 1, 0, 2, 4};
    QTest::newRow("duration, descending")
        << int(ContactList::Duration) << true << QList<int>{4, 2, 0, 1, 7, 5, 3, 6};
    QTest::newRow("date, undated first, then time")
        << int(ContactList::Date) << false << QList<int>{1, 3, 6, 0, 7, 2, 4, 5};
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
    const QDate none;
    const QDate change(2021, 3, 28);
    QTest::newRow("no filter") << true << none << none << QString() << QList<int>{0, 1, 2, 3, 4, 5, 6, 7};
    QTest::newRow("the clock-change day") << true << change << change << QString() << QList<int>{2, 7};
    QTest::newRow("open start") << true << none << change << QString() << QList<int>{0, 2, 7};
    QTest::newRow("open end") << true << QDate(2021, 3, 29) << none << QString() << QList<int>{4, 5};
    QTest::newRow("own or contact tag")
        << true << none << none << QStringLiteral("42") << QList<int>{0, 1, 2, 3, 4, 5, 7};
    QTest::newRow("tag and day") << true << QDate(10000, 1, 1) << QDate(10000, 1, 1)
                                 << QStringLiteral(" 2571 ") << QList<int>{5};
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
    if (from.isValid() || to.isValid())
        proxy.setDateRange(from, to);
    proxy.setTagFilter(tag);
    QCOMPARE(sourceRows(proxy), rows);

    proxy.clearDateRange();
    proxy.setTagFilter(QString());
    QCOMPARE(proxy.rowCount(), model.rowCount());
}

// Contacts every few hours over the weeks of both clock changes of 2021,
// with an invalid date now and then.
void TestContacts::perDayCountsEqualTheCsv()
{
    QRandomGenerator random(20210328);
    QList<Record> records = fixture();
    for (const QDate &start : {QDate(2021, 3, 20), QDate(2021, 10, 24)}) {
        for (int r = 0; r < 60; ++r) {
            Record rec = record(quint16(r), quint16(random.bounded(4)), {});
            for (int p = 0; p < 10; ++p) {
                const QDate day = start.addDays(random.bounded(14));
                const int month = random.bounded(20) == 0 ? 13 : day.month();
                rec.packets << packet(quint16(random.bounded(100)), quint16(random.bounded(400)), day.year(),
                                      month, day.day(), random.bounded(24), random.bounded(60));
            }
            records << rec;
        }
    }
    const QByteArray csv = CsvExport::build(records, false);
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
        QVERIFY(!previous.isValid() || previous < day.day);
        previous = day.day;
        counted[dateText(day.day)] = day.contacts;
    }
    QVERIFY(undated > 0);
    QCOMPARE(list.undated(), undated);
    QCOMPARE(counted, expected);
}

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
    file.replace("\n", lineEnd);
    if (!lastLineEnded)
        file.chop(lineEnd.size());

    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("contacts.csv"));
    {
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
    QCOMPARE(model.contacts().csv(), csv);
    // Rows of a file are numbered by their line.
    QCOMPARE(model.contacts().records(), -1);
    QCOMPARE(model.index(0, ContactList::Number).data().toString(), QStringLiteral("2"));
    QCOMPARE(model.index(7, ContactList::Number).data().toString(), QStringLiteral("9"));
    QCOMPARE(model.headerData(ContactList::Number, Qt::Horizontal).toString(), QStringLiteral("Line"));
}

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
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n", 8)
                            << "Line 1: \"?PNG\" is not the header " + columns + '.';
    QTest::newRow("short line") << good + "42,21,5,2021-04-10\n" + good.mid(header.size() + 1)
                                << "Line 3: \"42,21,5,2021-04-10\" does not have the five columns " +
                                       columns + '.';
    QTest::newRow("a column too many") << good + "42,21,5,2021-04-10,\"20:46\",\n"
                                       << "Line 3: \"42,21,5,2021-04-10,\"20:46\",\" does not have the five "
                                          "columns " +
                                              columns + '.';
    QTest::newRow("empty line") << good + "\n"
                                << "Line 3: \"\" does not have the five columns " + columns + '.';
    QTest::newRow("bad date") << header + "\n42,21,5,2021-02-30,\"20:46\"\n"
                              << QStringLiteral("Line 2: Date \"2021-02-30\" is not a date as yyyy-MM-dd.");
    QTest::newRow("date in another form") << header + "\n42,21,5,10.04.2021,\"20:46\"\n"
                                          << QStringLiteral("Line 2: Date \"10.04.2021\" is not a date as "
                                                            "yyyy-MM-dd.");
    QTest::newRow("bad time") << good + "42,21,5,2021-04-10,\"24:00\"\n"
                              << QStringLiteral(
                                     "Line 3: Time \"24:00\" is not a time as \"hh:mm\" in quotes.");
    QTest::newRow("time without quotes")
        << good + "42,21,5,2021-04-10,20:46\n"
        << QStringLiteral("Line 3: Time \"20:46\" is not a time as \"hh:mm\" in "
                          "quotes.");
    QTest::newRow("time without a date")
        << good + "42,21,5,,\"20:46\"\n"
        << QStringLiteral("Line 3: Time \"20:46\" without a Date; expected an "
                          "empty \"\".");
    QTest::newRow("tag id past 16 bits") << good + "65536,21,5,2021-04-10,\"20:46\"\n"
                                         << QStringLiteral("Line 3: My_tag_id \"65536\" is not a tag id.");
    QTest::newRow("hexadecimal tag id past 16 bits")
        << good + "42,0X00010000,5,2021-04-10,\"20:46\"\n"
        << QStringLiteral("Line 3: RF_tag_id \"0X00010000\" is not a tag id.");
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
    model.setContacts(ContactList::fromCsv(file, &error));
    QCOMPARE(error, message);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(model.contacts().csv().isEmpty());
    QVERIFY(model.contacts().days().isEmpty());
}

QTEST_GUILESS_MAIN(TestContacts)
#include "tst_contacts.moc"

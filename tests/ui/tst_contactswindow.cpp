// The Contacts window: a bar clicked in the chart filters the table, also
// where bars are narrower than a pixel; a drag zooms in and Zoom out goes
// back; a contact tag clicked in the summary filters the table; CSV files
// open (with every filter reset) or are refused whole; and Save CSV / Send
// to HR deliver what the main window's operations do.
#include "ui/contactswindow.h"

#include "export/csvexport.h"
#include "export/tagsummary.h"
#include "mailcatcher.h"
#include "modal.h"
#include "store/encounterstore.h"
#include "testenv.h"
#include "ui/contactchart.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// Two badges, contacts on five days of a fortnight (none on the weekend)
// and one without a valid date.
RecordList records()
{
    RecordList list;
    const QList<QDate> days{QDate(2026, 3, 2), QDate(2026, 3, 3), QDate(2026, 3, 5), QDate(2026, 3, 9),
                            QDate(2026, 3, 13)};
    quint16 seq = 100;
    for (int i = 0; i < days.size(); ++i) {
        QVector<Packet> packets;
        for (int p = 0; p <= i; ++p) {
            Packet packet;
            packet.rfTagId = quint16(20 + p);
            packet.contactDuration = quint16(10 * (p + 1));
            packet.timestamp1 = quint16(days.at(i).day() << 11 | (9 + p) << 6 | 15);
            packet.year = quint16(days.at(i).year());
            packet.month = quint8(days.at(i).month());
            packets << packet;
        }
        list.append(seq++, quint16(i % 2 ? 42 : 1042), packets);
    }
    Packet erased;
    erased.rfTagId = 0xFFFF;
    erased.year = 0xFFFF;
    erased.month = 0xFF;
    erased.timestamp1 = 0xFFFF;
    list.append(seq, 42, {erased});
    return list;
}

QStringList column(const QTableView *table, int c)
{
    QStringList texts;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        texts << table->model()->index(r, c).data().toString();
    return texts;
}

QStringList repeated(const QString &text, int times)
{
    QStringList list;
    for (int i = 0; i < times; ++i)
        list << text;
    return list;
}

QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<not read>");
}

bool writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Eleven years of a badge's contacts, a few a month, and a spike of 450 on
// the leap day of 2024 between days of 1 to 3.
QByteArray elevenYears()
{
    QByteArray csv = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";
    const auto add = [&](const QDate &day, int contacts, int tag) {
        for (int i = 0; i < contacts; ++i) {
            csv += QStringLiteral("42,%1,5,%2,\"10:%3\"\n")
                       .arg(tag)
                       .arg(day.toString(Qt::ISODate))
                       .arg(i % 60, 2, 10, QLatin1Char('0'))
                       .toLatin1();
        }
    };
    for (QDate day(2015, 1, 5); day < QDate(2024, 2, 1); day = day.addDays(11))
        add(day, 1 + day.day() % 3, 7);
    add(QDate(2024, 2, 27), 3, 7);
    add(QDate(2024, 2, 28), 1, 7);
    add(QDate(2024, 2, 29), 450, 21);
    add(QDate(2024, 3, 1), 2, 7);
    add(QDate(2024, 3, 2), 1, 7);
    add(QDate(2025, 12, 31), 2, 7);
    return csv;
}

// The contacts of elevenYears() from one day to another, both included.
int contactsBetween(const QDate &first, const QDate &last)
{
    int count = 0;
    for (const QByteArray &line : elevenYears().split('\n')) {
        const QDate day = QDate::fromString(QString::fromLatin1(line.split(',').value(3)), Qt::ISODate);
        count += day.isValid() && day >= first && day <= last;
    }
    return count;
}

// The x of the tallest bar as drawn: its topmost bar-coloured pixel.
int tallestBarX(ContactChart *chart)
{
    const QImage image = chart->grab().toImage();
    int bestX = -1, bestY = image.height();
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < bestY; ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > 140 && c.red() < 110 && c.green() < 160 && c.blue() - c.red() > 80) {
                bestX = x;
                bestY = y;
                break;
            }
        }
    }
    return bestX;
}

// Does the chart show the selection's colour in this column?
bool markedAt(ContactChart *chart, int x)
{
    const QImage image = chart->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 180 && c.red() > c.green() && c.red() - c.blue() > 30)
            return true;
    }
    return false;
}

// A contacts file with `perDay` contacts of tag 7 on each of these days, and
// one of tag 9 on the first.
QByteArray contactsOn(const QList<QDate> &days, int perDay = 1)
{
    QByteArray csv = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";
    for (const QDate &day : days) {
        for (int i = 0; i < perDay; ++i)
            csv += "42,7,5," + day.toString(Qt::ISODate).toLatin1() + ",\"10:00\"\n";
    }
    csv += "42,9,5," + days.first().toString(Qt::ISODate).toLatin1() + ",\"11:00\"\n";
    return csv;
}

// The month's days, one a week.
QList<QDate> weekly(const QDate &first, const QDate &last)
{
    QList<QDate> days;
    for (QDate day = first; day < last; day = day.addDays(7))
        days << day;
    return days << last;
}

} // namespace

class TestContactsWindow : public QObject
{
    Q_OBJECT

public:
    explicit TestContactsWindow(TestEnvironment *env)
        : env(env)
    {}

private slots:
    // Windows delete themselves when closed, later: that must happen before
    // the test ends, or they outlive it.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    void clickingADayFiltersTheTable();
    void clickOnANarrowBarSelectsIt();
    void dragZoomsInAndZoomOutGoesBack();
    void clickingATagFiltersTheTable();
    void openCsv();
    void openingAFileResetsTheFilters();
    void saveCsvWritesTheDownload();
    void sendToHrRefusedToEndUser();
    void traceThisTag();
    void namesInTheTagSummary_data();
    void namesInTheTagSummary();
    void eachFileSetsTheDateFields();
    void keyboardOnly();
    void viewsFollowEveryFilter();
    void wordsAndPlaces();

private:
    ContactsWindow *shown(ContactsWindow *window);
    TestEnvironment *env;
};

ContactsWindow *TestContactsWindow::shown(ContactsWindow *window)
{
    window->show();
    // The offscreen screen is smaller than a desk's: the window fits itself
    // into it when shown, and gets its own size back here.
    window->resize(1240, 760);
    if (!QTest::qWaitForWindowExposed(window))
        return nullptr;
    return window;
}

void TestContactsWindow::clickingADayFiltersTheTable()
{
    QPointer<ContactsWindow> window = shown(new ContactsWindow(records(), true, Administrator));
    QVERIFY(window);
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableContacts"));
    auto *chart = window->findChild<ContactChart *>(QStringLiteral("plotDays"));
    auto *allDays = window->findChild<QPushButton *>(QStringLiteral("bnAllDays"));
    QVERIFY(table && chart && allDays);
    QCOMPARE(table->model()->rowCount(), 16);
    QVERIFY(window->findChild<QLabel *>(QStringLiteral("labelSummary"))
                ->text()
                .contains(QLatin1String("without a valid date")));
    // Twelve days have room for a bar each.
    QTRY_COMPARE(window->grouping(), ContactView::Grouping::Day);

    // The fifth day has five contacts; the days around it none.
    const QDate day(2026, 3, 13);
    QCOMPARE(window->periodAt(window->periodPosition(day)), day);
    QTest::mouseClick(chart, Qt::LeftButton, {}, window->periodPosition(day));
    QTRY_COMPARE(table->model()->rowCount(), 5);
    QCOMPARE(column(table, 4), repeated(QStringLiteral("2026-03-13"), 5));
    QCOMPARE(column(table, 0), repeated(QStringLiteral("104"), 5));

    // A day without contacts is selected too, and marked where its bar
    // would be.
    const QPoint empty = window->periodPosition(QDate(2026, 3, 7));
    QVERIFY(!markedAt(chart, empty.x()));
    QTest::mouseClick(chart, Qt::LeftButton, {}, empty);
    QTRY_COMPARE(table->model()->rowCount(), 0);
    QVERIFY(markedAt(chart, empty.x()));
    // A second click on it lets go of it.
    QTest::mouseClick(chart, Qt::LeftButton, {}, empty);
    QTRY_COMPARE(table->model()->rowCount(), 16);
    QVERIFY(!markedAt(chart, empty.x()));

    // By week: the second week (from Monday 9 March) holds the fourth and
    // fifth day's contacts.
    QTest::mouseClick(window->findChild<QRadioButton *>(QStringLiteral("rbWeek")), Qt::LeftButton);
    QCOMPARE(window->grouping(), ContactView::Grouping::Week);
    QTest::mouseClick(chart, Qt::LeftButton, {}, window->periodPosition(QDate(2026, 3, 11)));
    QTRY_COMPARE(table->model()->rowCount(), 4 + 5);
    QCOMPARE(window->findChild<QDateEdit *>(QStringLiteral("edFrom"))->date(), QDate(2026, 3, 9));
    QCOMPARE(window->findChild<QDateEdit *>(QStringLiteral("edTo"))->date(), QDate(2026, 3, 13));

    // Back to every contact, the undated one included.
    QTest::mouseClick(allDays, Qt::LeftButton);
    QTRY_COMPARE(table->model()->rowCount(), 16);

    // The tag filter on the texts as shown.
    QTest::keyClicks(window->findChild<QLineEdit *>(QStringLiteral("edTag")), QStringLiteral("1042"));
    QTRY_COMPARE(table->model()->rowCount(), 1 + 3 + 5);
    window->close();
}

// Eleven years by day leave bars a fifth of a pixel wide: a click on the
// spike as drawn selects the spike's day, not a neighbour that shares its
// pixel. By month, the click selects February 2024.
void TestContactsWindow::clickOnANarrowBarSelectsIt()
{
    const QString name = env->filePath(QStringLiteral("eleven-years.csv"));
    QVERIFY(writeFile(name, elevenYears()));
    QPointer<ContactsWindow> window = shown(new ContactsWindow(Administrator));
    QVERIFY(window);
    QVERIFY(window->openCsv(name));
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableContacts"));
    auto *chart = window->findChild<ContactChart *>(QStringLiteral("plotDays"));
    QTRY_COMPARE(window->grouping(), ContactView::Grouping::Month);

    int x = tallestBarX(chart);
    QVERIFY(x >= 0);
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(x, chart->height() / 2));
    QTRY_COMPARE(table->model()->rowCount(), 3 + 1 + 450);
    QVERIFY(markedAt(chart, x));

    QTest::mouseClick(window->findChild<QRadioButton *>(QStringLiteral("rbDay")), Qt::LeftButton);
    QCOMPARE(window->grouping(), ContactView::Grouping::Day);
    QVERIFY(chart->plotWidth() * 4 < chart->periodCount());
    x = tallestBarX(chart);
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(x, chart->height() / 2));
    QTRY_COMPARE(table->model()->rowCount(), 450);
    QCOMPARE(column(table, 4), repeated(QStringLiteral("2024-02-29"), 450));
    QVERIFY(markedAt(chart, x));
    window->close();
}

// A drag across the chart shows those days alone, in bars that fit them;
// Zoom out goes back to where the drag started, and on to every day.
void TestContactsWindow::dragZoomsInAndZoomOutGoesBack()
{
    const QString name = env->filePath(QStringLiteral("eleven-years.csv"));
    QVERIFY(writeFile(name, elevenYears()));
    QPointer<ContactsWindow> window = shown(new ContactsWindow(Administrator));
    QVERIFY(window && window->openCsv(name));
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableContacts"));
    auto *chart = window->findChild<ContactChart *>(QStringLiteral("plotDays"));
    auto *zoomOut = window->findChild<QPushButton *>(QStringLiteral("bnZoomOut"));
    auto *from = window->findChild<QDateEdit *>(QStringLiteral("edFrom"));
    auto *to = window->findChild<QDateEdit *>(QStringLiteral("edTo"));
    const int all = table->model()->rowCount();
    QTRY_COMPARE(window->grouping(), ContactView::Grouping::Month);
    QVERIFY(!zoomOut->isEnabled());

    // From January to March 2024, by the months' bars.
    const QPoint start = window->periodPosition(QDate(2024, 1, 15));
    const QPoint end = window->periodPosition(QDate(2024, 3, 15));
    QTest::mousePress(chart, Qt::LeftButton, {}, start);
    QTest::mouseRelease(chart, Qt::LeftButton, {}, end);
    QTRY_COMPARE(from->date(), QDate(2024, 1, 1));
    QCOMPARE(to->date(), QDate(2024, 3, 31));
    QCOMPARE(window->grouping(), ContactView::Grouping::Day);
    QCOMPARE(table->model()->rowCount(), contactsBetween(QDate(2024, 1, 1), QDate(2024, 3, 31)));
    QVERIFY(zoomOut->isEnabled());

    // The date fields zoom too: one week.
    from->setDate(QDate(2024, 2, 26));
    to->setDate(QDate(2024, 3, 3));
    QTRY_COMPARE(table->model()->rowCount(), 3 + 1 + 450 + 2 + 1);
    QCOMPARE(contactsBetween(QDate(2024, 2, 26), QDate(2024, 3, 3)), 3 + 1 + 450 + 2 + 1);
    QCOMPARE(window->periodAt(window->periodPosition(QDate(2024, 2, 29))), QDate(2024, 2, 29));
    QCOMPARE(window->periodPosition(QDate(2024, 2, 26)).x() < chart->width() / 5, true);

    QTest::mouseClick(zoomOut, Qt::LeftButton);
    QTRY_COMPARE(from->date(), QDate(2024, 1, 1));
    QTest::mouseClick(zoomOut, Qt::LeftButton);
    QTRY_COMPARE(table->model()->rowCount(), all);
    QCOMPARE(window->grouping(), ContactView::Grouping::Month);
    QVERIFY(!zoomOut->isEnabled());
    QVERIFY(!window->findChild<QCheckBox *>(QStringLiteral("cbDates"))->isChecked());
    window->close();
}

void TestContactsWindow::clickingATagFiltersTheTable()
{
    QPointer<ContactsWindow> window = shown(new ContactsWindow(records(), false, Administrator));
    QVERIFY(window);
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableContacts"));
    auto *tags = window->findChild<QTableView *>(QStringLiteral("tableTags"));
    QVERIFY(table && tags);
    // Tag 22 (0X16): three contacts of 15 minutes, the most time.
    QCOMPARE(tags->model()->index(0, 0).data().toString(), QStringLiteral("0X00000016"));
    QCOMPARE(tags->model()->index(0, 1).data().toString(), QStringLiteral("3"));
    const QRect first = tags->visualRect(tags->model()->index(0, 0));
    QTest::mouseClick(tags->viewport(), Qt::LeftButton, {}, first.center());
    QTRY_COMPARE(table->model()->rowCount(), 3);
    QCOMPARE(column(table, 2), repeated(QStringLiteral("0X00000016"), 3));
    QVERIFY(window->findChild<QLabel *>(QStringLiteral("labelShown"))
                ->text()
                .contains(QLatin1String("0X00000016")));
    QTest::mouseClick(tags->viewport(), Qt::LeftButton, {}, first.center());
    QTRY_COMPARE(table->model()->rowCount(), 16);
    window->close();
}

void TestContactsWindow::openCsv()
{
    QPointer<ContactsWindow> window = shown(new ContactsWindow(Administrator));
    QVERIFY(window);
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableContacts"));
    auto *save = window->findChild<QPushButton *>(QStringLiteral("bnSaveCsv"));
    QCOMPARE(table->model()->rowCount(), 0);
    QVERIFY(!save->isEnabled());

    const QString bad = env->filePath(QStringLiteral("bad.csv"));
    {
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("My_tag_id,RF_tag_id,Contact_duration,Date,Time\n42,21,5,2021-04-10,\"20:46\"\n42,21\n");
    }
    {
        BoxAnswerer boxes;
        QVERIFY(!window->openCsv(bad));
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.first().contains(QLatin1String("bad.csv")), qPrintable(boxes.texts.first()));
        QVERIFY2(
            boxes.texts.first().contains(QLatin1String("Line 3: \"42,21\" does not have the five columns")),
            qPrintable(boxes.texts.first()));
    }
    QCOMPARE(table->model()->rowCount(), 0);
    QVERIFY(!save->isEnabled());

    // A good file is shown, numbered by its lines; a bad one after it
    // leaves it as it was.
    const QString good = env->filePath(QStringLiteral("good.csv"));
    QString error;
    QVERIFY(CsvExport::saveFile(good, CsvExport::build(records(), false), &error));
    QVERIFY(window->openCsv(good));
    QCOMPARE(table->model()->rowCount(), 16);
    QCOMPARE(column(table, 0).first(), QStringLiteral("2"));
    QCOMPARE(column(table, 1).first(), QStringLiteral("0X00000412"));
    QVERIFY(window->windowTitle().contains(QLatin1String("good.csv")));
    QVERIFY(save->isEnabled());
    {
        BoxAnswerer boxes;
        QVERIFY(!window->openCsv(bad));
        QCOMPARE(boxes.texts.size(), 1);
    }
    QCOMPARE(table->model()->rowCount(), 16);

    // A file without contacts is an empty view that says so.
    const QString empty = env->filePath(QStringLiteral("empty.csv"));
    QVERIFY(writeFile(empty, "\xEF\xBB\xBFMy_tag_id,RF_tag_id,Contact_duration,Date,Time\r\n\r\n"));
    QVERIFY(window->openCsv(empty));
    QCOMPARE(table->model()->rowCount(), 0);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("labelSummary"))->text(),
             QStringLiteral("The file holds no contacts."));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("labelDayHint"))->text(),
             QStringLiteral("The file holds no contacts."));
    QVERIFY(!window->findChild<QCheckBox *>(QStringLiteral("cbDates"))->isEnabled());
    window->close();
}

// What the user narrowed for one file does not hide the next one's contacts.
void TestContactsWindow::openingAFileResetsTheFilters()
{
    const QString march = env->filePath(QStringLiteral("march.csv"));
    const QString years = env->filePath(QStringLiteral("eleven-years.csv"));
    QString error;
    QVERIFY(CsvExport::saveFile(march, CsvExport::build(records(), true), &error));
    QVERIFY(writeFile(years, elevenYears()));
    QPointer<ContactsWindow> window = shown(new ContactsWindow(Administrator));
    QVERIFY(window && window->openCsv(march));
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableContacts"));
    auto *chart = window->findChild<ContactChart *>(QStringLiteral("plotDays"));
    auto *tag = window->findChild<QLineEdit *>(QStringLiteral("edTag"));
    auto *tags = window->findChild<QTableView *>(QStringLiteral("tableTags"));
    QTest::mouseClick(tags->viewport(), Qt::LeftButton, {},
                      tags->visualRect(tags->model()->index(0, 0)).center());
    QTest::mouseClick(chart, Qt::LeftButton, {}, window->periodPosition(QDate(2026, 3, 13)));
    QTest::keyClicks(tag, QStringLiteral("42"));
    QTRY_COMPARE(table->model()->rowCount(), 1);
    // Sorted by a column: the next file comes in its own order (sorting
    // 700,000 contacts by the old column would take longer than reading
    // them).
    table->sortByColumn(ContactList::Duration, Qt::DescendingOrder);

    QVERIFY(window->openCsv(years));
    QCOMPARE(table->model()->rowCount(), int(elevenYears().count('\n')) - 1);
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), -1);
    QCOMPARE(column(table, 0).mid(0, 3), (QStringList{"2", "3", "4"}));
    QVERIFY(tag->text().isEmpty());
    QVERIFY(!window->findChild<QCheckBox *>(QStringLiteral("cbDates"))->isChecked());
    QCOMPARE(chart->selected(), qint64(-1));
    QCOMPARE(window->findChild<QDateEdit *>(QStringLiteral("edFrom"))->date(), QDate(2015, 1, 5));
    QCOMPARE(window->findChild<QDateEdit *>(QStringLiteral("edTo"))->date(), QDate(2025, 12, 31));
    window->close();
}

// Save CSV writes what Download writes, and says "Done"; a file opened and
// saved again keeps its bytes.
void TestContactsWindow::saveCsvWritesTheDownload()
{
    std::vector<std::shared_ptr<ModalWatch>> watches;
    const auto saveAs = [&](ContactsWindow *window, const QString &fileName) {
        watches.push_back(ModalWatch::when<QFileDialog>(
            [fileName](QFileDialog *dialog) { acceptFileDialog(dialog, fileName); }));
        BoxAnswerer boxes;
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("bnSaveCsv")), Qt::LeftButton);
        return boxes.texts;
    };

    QPointer<ContactsWindow> window = shown(new ContactsWindow(records(), false, SuperUser));
    QVERIFY(window);
    const QString saved = env->filePath(QStringLiteral("saved.csv"));
    QCOMPARE(saveAs(window, saved), QStringList{QStringLiteral("Done")});
    QCOMPARE(readFile(saved), CsvExport::build(records(), false));
    window->close();

    QPointer<ContactsWindow> reopened = shown(new ContactsWindow(EndUser));
    QVERIFY(reopened);
    QVERIFY(reopened->openCsv(saved));
    const QString again = env->filePath(QStringLiteral("again.csv"));
    QCOMPARE(saveAs(reopened, again), QStringList{QStringLiteral("Done")});
    QCOMPARE(readFile(again), readFile(saved));
    reopened->close();
}

void TestContactsWindow::sendToHrRefusedToEndUser()
{
    QPointer<ContactsWindow> window = shown(new ContactsWindow(records(), true, EndUser));
    QVERIFY(window);
    BoxAnswerer boxes;
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("bnSendToHr")), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("User not allowed.")});
    window->close();
    QTRY_VERIFY(!window);
}

// "Trace this tag" hands the selected contact's contact tag to whoever opened
// the window for tracing, from the button and from the table's context menu;
// without a selection, or when tracing is not open to the window, it is off
// and its tool tip says why.
void TestContactsWindow::traceThisTag()
{
    QPointer<ContactsWindow> window = shown(new ContactsWindow(records(), true, Administrator));
    QVERIFY(window);
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableContacts"));
    auto *button = window->findChild<QPushButton *>(QStringLiteral("bnTrace"));
    QVERIFY(table && button);

    window->setTracing(nullptr, QStringLiteral("No store for this session."));
    table->selectRow(0);
    QVERIFY(!button->isEnabled());
    QCOMPARE(button->toolTip(), QStringLiteral("No store for this session."));

    QList<int> opened;
    window->setTracing([&opened](quint16 tag) { opened << tag; }, QString());
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(opened, QList<int>{20});

    // Through the filter and the sorting: the contact tag of the row shown.
    QTest::keyClicks(window->findChild<QLineEdit *>(QStringLiteral("edTag")), QStringLiteral("1042"));
    table->sortByColumn(ContactList::ContactTag, Qt::DescendingOrder);
    table->selectRow(0);
    QCOMPARE(table->model()->index(0, ContactList::ContactTag).data().toString(), QStringLiteral("24"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(opened, (QList<int>{20, 24}));

    table->clearSelection();
    QVERIFY(!button->isEnabled());
    QCOMPARE(button->toolTip(), QStringLiteral("Select a contact to trace its contact tag."));

    // The context menu of a row.
    table->selectRow(1);
    const QString second = table->model()->index(1, ContactList::ContactTag).data().toString();
    bool menuShown = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        menuShown = true;
        QCOMPARE(menu->actions().size(), 1);
        QAction *trace = menu->actions().first();
        QCOMPARE(trace->text(), QStringLiteral("Trace this tag..."));
        QVERIFY(trace->isEnabled());
        trace->trigger();
        menu->close();
    });
    poll.start(10);
    const QPoint at = table->visualRect(table->model()->index(1, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &event);
    QTRY_VERIFY(menuShown);
    QCOMPARE(opened, (QList<int>{20, 24, second.toInt()}));
    window->close();
}

// The tag summary and the trace action's tip name the people behind the
// contact tags for the modes that may see names; the End User sees tags only.
void TestContactsWindow::namesInTheTagSummary_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("names");
    QTest::newRow("Administrator") << int(Administrator) << true;
    QTest::newRow("Super user") << int(SuperUser) << true;
    QTest::newRow("End User") << int(EndUser) << false;
}

void TestContactsWindow::namesInTheTagSummary()
{
    QFETCH(int, mode);
    QFETCH(bool, names);
    StoreSettings store;
    QString error;
    store.location = StoreLocation::parse(env->filePath(QStringLiteral("names.sqlite")), &error);
    {
        EncounterStore roster;
        QVERIFY2(roster.open(store.location, &error), qPrintable(error));
        RosterChange change;
        QVERIFY2(roster.replacePeople({{20, QStringLiteral("Ana Lima"), QStringLiteral("Assembly")},
                                       {21, QStringLiteral("Bo Berg"), QString()}},
                                      &change, &error),
                 qPrintable(error));
    }
    QPointer<ContactsWindow> window = shown(new ContactsWindow(records(), true, AccessMode(mode)));
    QVERIFY(window);
    window->setTracing([](quint16) {}, QString());
    window->showNamesFrom(store);
    auto *tags = window->findChild<QTableView *>(QStringLiteral("tableTags"));
    QStringList shown;
    const auto read = [&] {
        shown.clear();
        for (int r = 0; r < tags->model()->rowCount(); ++r)
            shown << tags->model()->index(r, TagSummary::Tag).data().toString();
        return shown;
    };
    if (names) {
        QTRY_VERIFY(read().contains(QStringLiteral("Ana Lima (20)")));
        QVERIFY(shown.contains(QStringLiteral("Bo Berg (21)")));
        QVERIFY(shown.contains(QStringLiteral("22")));
        const int ana = shown.indexOf(QStringLiteral("Ana Lima (20)"));
        QCOMPARE(tags->model()->index(ana, TagSummary::Tag).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Ana Lima, Assembly"));
        auto *table = window->findChild<QTableView *>(QStringLiteral("tableContacts"));
        table->selectRow(0);
        QVERIFY(window->findChild<QPushButton *>(QStringLiteral("bnTrace"))
                    ->toolTip()
                    .startsWith(QLatin1String("Who met contact tag Ana Lima (20), and whom did they meet?")));
    } else {
        // Nothing to wait for: no read is even started.
        QCoreApplication::processEvents();
        read();
        QVERIFY(!shown.join(' ').contains(QLatin1String("Ana")));
        QVERIFY(shown.contains(QStringLiteral("20")));
    }
    window->close();
}

// Each opened file sets the date fields' days and values to its own, however
// the one before lay: a spring, an autumn after it, then years around both.
// "Dates from" then shows every dated contact of the file.
void TestContactsWindow::eachFileSetsTheDateFields()
{
    struct File
    {
        QDate first;
        QDate last;
    };
    const QList<File> files = {{QDate(2026, 3, 2), QDate(2026, 5, 29)},
                               {QDate(2026, 9, 1), QDate(2026, 11, 30)},
                               {QDate(2025, 1, 6), QDate(2028, 12, 28)}};
    QPointer<ContactsWindow> window = shown(new ContactsWindow(Administrator));
    QVERIFY(window);
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableContacts"));
    auto *dates = window->findChild<QCheckBox *>(QStringLiteral("cbDates"));
    auto *from = window->findChild<QDateEdit *>(QStringLiteral("edFrom"));
    auto *to = window->findChild<QDateEdit *>(QStringLiteral("edTo"));
    for (int i = 0; i < files.size(); ++i) {
        const File &f = files.at(i);
        const QString name = env->filePath(QStringLiteral("file-%1.csv").arg(i));
        const QList<QDate> days = weekly(f.first, f.last);
        QVERIFY(writeFile(name, contactsOn(days)));
        QVERIFY(window->openCsv(name));
        const int all = days.size() + 1;
        QCOMPARE(table->model()->rowCount(), all);
        for (QDateEdit *field : {from, to}) {
            QCOMPARE(field->minimumDate(), f.first);
            QCOMPARE(field->maximumDate(), f.last);
        }
        QCOMPARE(from->date(), f.first);
        QCOMPARE(to->date(), f.last);

        dates->setChecked(true);
        QCOMPARE(table->model()->rowCount(), all);
        // The arrows move "to" within the file's days, and the table follows.
        to->setFocus();
        QTest::keyClick(to, Qt::Key_End); // the day
        QTest::keyClick(to, Qt::Key_Down);
        QCOMPARE(to->date(), f.last.addDays(-1));
        QTRY_COMPARE(table->model()->rowCount(), all - 1);
        dates->setChecked(false);
        QCOMPARE(table->model()->rowCount(), all);
    }
    window->close();
}

// The window worked with the keyboard alone: Tab leaves the tables, the chart
// is reached and picks its periods with the arrows, Enter presses the focused
// button, Esc and Ctrl+W close.
void TestContactsWindow::keyboardOnly()
{
    QPointer<ContactsWindow> window = shown(new ContactsWindow(records(), true, Administrator));
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableContacts"));
    auto *chart = window->findChild<ContactChart *>(QStringLiteral("plotDays"));
    auto *tags = window->findChild<QTableView *>(QStringLiteral("tableTags"));
    table->setFocus();
    QTRY_VERIFY(table->hasFocus());
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window->findChild<QPushButton *>(QStringLiteral("bnOpenCsv")));

    // Tab on to the chart, past the grouping.
    QWidget *focused = nullptr;
    for (int i = 0; i < 12 && focused != chart; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focused = QApplication::focusWidget();
    }
    QCOMPARE(focused, chart);
    // Right selects the first period, then the next; Space lets go.
    QTest::keyClick(chart, Qt::Key_Right);
    QCOMPARE(chart->selected(), qint64(0));
    QCOMPARE(table->model()->rowCount(), 1);
    QTest::keyClick(chart, Qt::Key_Right);
    QCOMPARE(chart->selected(), qint64(1));
    QCOMPARE(table->model()->rowCount(), 2);
    QTest::keyClick(chart, Qt::Key_Space);
    QCOMPARE(chart->selected(), qint64(-1));
    QCOMPARE(table->model()->rowCount(), 16);
    // Shift marks the first week's days, Enter zooms into them.
    QTest::keyClick(chart, Qt::Key_Home);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(chart, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(chart, Qt::Key_Return);
    QCOMPARE(window->findChild<QDateEdit *>(QStringLiteral("edFrom"))->date(), QDate(2026, 3, 2));
    QCOMPARE(window->findChild<QDateEdit *>(QStringLiteral("edTo"))->date(), QDate(2026, 3, 6));
    QCOMPARE(table->model()->rowCount(), 1 + 2 + 3);

    // The tag table is next; its arrows choose a tag, and Tab leaves it.
    QTest::keyClick(chart, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), tags);
    QTest::keyClick(tags, Qt::Key_Down);
    QVERIFY(table->model()->rowCount() < 6);
    QTest::keyClick(tags, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window->findChild<QCheckBox *>(QStringLiteral("cbDates")));

    // Enter on a focused button presses it.
    auto *allDays = window->findChild<QPushButton *>(QStringLiteral("bnAllDays"));
    allDays->setFocus();
    QTest::keyClick(allDays, Qt::Key_Return);
    QVERIFY(!window->findChild<QCheckBox *>(QStringLiteral("cbDates"))->isChecked());

    QTest::keyClick(table, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(!window);
    QPointer<ContactsWindow> again = shown(new ContactsWindow(records(), true, Administrator));
    again->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(again));
    QTest::keyClick(again->findChild<QTableView *>(QStringLiteral("tableContacts")), Qt::Key_Escape);
    QTRY_VERIFY(!again);
}

// Every view counts what the filters of the others let through: the chart
// the tag filters, the tag table the days and the tag text; the tag table
// sorts by its columns, and its chosen tag can be traced.
void TestContactsWindow::viewsFollowEveryFilter()
{
    QPointer<ContactsWindow> window = shown(new ContactsWindow(records(), false, Administrator));
    QVERIFY(window);
    auto *chart = window->findChild<ContactChart *>(QStringLiteral("plotDays"));
    auto *tags = window->findChild<QTableView *>(QStringLiteral("tableTags"));
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableContacts"));
    const auto barTotal = [chart] {
        int total = 0;
        for (qint64 i = 0; i < chart->periodCount(); ++i)
            total += chart->contactsIn(i);
        return total;
    };
    const auto tagRows = [tags] {
        QStringList rows;
        for (int r = 0; r < tags->model()->rowCount(); ++r)
            rows << tags->model()->index(r, 0).data().toString() + '=' +
                        tags->model()->index(r, 1).data().toString();
        return rows;
    };
    QCOMPARE(barTotal(), 15);
    QCOMPARE(tagRows(), (QStringList{"0X00000016=3", "0X00000015=4", "0X00000017=2", "0X00000014=5",
                                     "0X00000018=1", "0X0000FFFF=1"}));

    // The tag text: 0X00000412 (1042) is the own tag of the first, third
    // and fifth day's contacts.
    QTest::keyClicks(window->findChild<QLineEdit *>(QStringLiteral("edTag")), QStringLiteral("412"));
    QCOMPARE(table->model()->rowCount(), 1 + 3 + 5);
    QCOMPARE(barTotal(), 1 + 3 + 5);
    QCOMPARE(tagRows(),
             (QStringList{"0X00000016=2", "0X00000018=1", "0X00000015=2", "0X00000017=1", "0X00000014=3"}));
    window->findChild<QLineEdit *>(QStringLiteral("edTag"))->clear();

    // A tag chosen: the bars count its contacts, and it may be traced.
    QList<int> traced;
    window->setTracing([&traced](quint16 tag) { traced << tag; }, QString());
    auto *trace = window->findChild<QPushButton *>(QStringLiteral("bnTrace"));
    QVERIFY(!trace->isEnabled());
    tags->selectRow(1); // 0X00000015: a contact on each day but the first
    QCOMPARE(table->model()->rowCount(), 4);
    QCOMPARE(barTotal(), 4);
    QCOMPARE(chart->contactsIn(0), 0);
    QVERIFY(trace->isEnabled());
    QTest::keyClick(trace, Qt::Key_Return);
    QCOMPARE(traced, QList<int>{0x15});

    // A bar clicked: the tag table counts that day's contacts, the chosen
    // tag kept.
    QTest::mouseClick(chart, Qt::LeftButton, {}, window->periodPosition(QDate(2026, 3, 3)));
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(tagRows(), (QStringList{"0X00000015=1", "0X00000014=1"}));
    QCOMPARE(tags->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(tags->selectionModel()->selectedRows().first().data().toString(), QStringLiteral("0X00000015"));
    QTest::mouseClick(chart, Qt::LeftButton, {}, window->periodPosition(QDate(2026, 3, 3)));
    tags->clearSelection();
    QCOMPARE(table->model()->rowCount(), 16);
    QCOMPARE(barTotal(), 15);

    // Sorted by a column as numbers, and back to the most time first.
    tags->horizontalHeader()->setSortIndicator(TagSummary::Contacts, Qt::DescendingOrder);
    QCOMPARE(tagRows().first(), QStringLiteral("0X00000014=5"));
    tags->horizontalHeader()->setSortIndicator(TagSummary::Tag, Qt::AscendingOrder);
    QCOMPARE(tagRows().first(), QStringLiteral("0X00000014=5"));
    QCOMPARE(tagRows().last(), QStringLiteral("0X0000FFFF=1"));
    window->close();
}

// A file's contacts drop the download's store note; the mail hand-off
// suggests the window's own Save CSV...; Save CSV offers a file name; boxes
// show their titles whole; the window opens on the screen.
void TestContactsWindow::wordsAndPlaces()
{
    QPointer<ContactsWindow> window = shown(new ContactsWindow(records(), true, SuperUser));
    QVERIFY(window);
    const QRect area = window->screen()->availableGeometry();
    QVERIFY2(area.contains(window->frameGeometry().topLeft()), "placed off the screen");
    auto *note = window->findChild<QLabel *>(QStringLiteral("labelStore"));
    window->setStoreNote(QStringLiteral("70134 new contacts stored (70134 in this download)."), false);
    QVERIFY(note->isVisible());

    {
        // "Done" alone would make a box too narrow for its title.
        window->setWindowTitle(QStringLiteral("Contacts of the badge at the front desk"));
        const QString saved = env->filePath(QStringLiteral("words.csv"));
        auto dialog =
            ModalWatch::when<QFileDialog>([saved](QFileDialog *dialog) { acceptFileDialog(dialog, saved); });
        int boxWidth = 0;
        QString title;
        auto box = ModalWatch::when<QMessageBox>([&](QMessageBox *box) {
            boxWidth = box->width();
            title = box->windowTitle();
            box->accept();
        });
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("bnSaveCsv")), Qt::LeftButton);
        QVERIFY(box->done);
        QFont bold = QApplication::font();
        bold.setBold(true);
        QCOMPARE(title, window->windowTitle());
        QVERIFY2(boxWidth > QFontMetrics(bold).horizontalAdvance(title) + 100,
                 qPrintable(QString::number(boxWidth)));
    }
    {
        MailCatcher noMailProgram(false);
        BoxAnswerer boxes;
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("bnSendToHr")), Qt::LeftButton);
        QCOMPARE(boxes.texts,
                 QStringList{"No mail program took the records. Use Save CSV... to save them as a file."});
    }

    const QString name = env->filePath(QStringLiteral("header-only.csv"));
    QVERIFY(writeFile(name, "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n"));
    QVERIFY(window->openCsv(name));
    QVERIFY(!note->isVisible());

    const auto offered = [&] {
        QString shown;
        auto watch = ModalWatch::when<QFileDialog>([&](QFileDialog *dialog) {
            shown = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
            dialog->reject();
        });
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("bnSaveCsv")), Qt::LeftButton);
        return shown;
    };
    QCOMPARE(offered(), QStringLiteral("header-only.csv"));
    window->close();
    QPointer<ContactsWindow> downloaded = shown(new ContactsWindow(records(), true, SuperUser));
    window = downloaded;
    QCOMPARE(
        offered(),
        QStringLiteral("contacts-%1.csv").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    window->close();
}

int main(int argc, char **argv)
{
    TestEnvironment env;
    QApplication app(argc, argv);
    TestContactsWindow test(&env);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_contactswindow.moc"

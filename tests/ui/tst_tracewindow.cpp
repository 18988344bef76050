// The Trace window over a real SQLite store filled through its import: the
// query's fields reach the trace (tag in decimal or hex, dates, minimum
// minutes, depth), the table shows the rows with close contacts marked in
// words and bold, the undated contacts left out are counted, the chart sums
// the traced tag's minutes, the tags complete from the store, the result's
// CSV is saved and mailed, and a store that cannot be opened is said so.
#include "ui/tracewindow.h"

#include "export/contactlist.h"
#include "mailcatcher.h"
#include "modal.h"
#include "store/encounterstore.h"
#include "testenv.h"
#include "ui/contactchart.h"
#include "ui/networkview.h"
#include "ui/tracetable.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Badge 42 met 21 three times for 5 minutes within 24 hours (a close
// contact, 21 logging the first meeting too), 7 once for 10 minutes, 9 for
// 30 minutes a fortnight earlier, and 21 once more without a valid date.
// 21 met 99 after first meeting 42 (second degree); 7 met 55 before it met
// 42 (no degree at all).
const QByteArray badge42 = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n"
                           "42,21,5,2026-03-02,\"09:00\"\n"
                           "42,21,5,2026-03-02,\"13:00\"\n"
                           "42,21,5,2026-03-03,\"08:00\"\n"
                           "42,7,10,2026-03-04,\"10:00\"\n"
                           "42,9,30,2026-02-20,\"10:00\"\n"
                           "42,21,5,,\"\"\n";
// The first row is the other side of badge 42's meeting on 2 March at 09:00, which is why 21 is
// expected as "both badges" with three contacts and 15 minutes, not four and 20. The second row is
// the one contact that leads to 99, a day after 21 met 42, so 99 can be reached through 21.
const QByteArray badge21 = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n"
                           "21,42,5,2026-03-02,\"09:00\"\n"
                           "21,99,20,2026-03-03,\"12:00\"\n";
// This meeting is on 1 March and 7 met 42 on 4 March, so a trace of 42 at second degree must not
// list 55. The tag is still in the store and has to turn up among the suggestions.
const QByteArray badge7 = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n"
                          "7,55,20,2026-03-01,\"10:00\"\n";

// The rows of each tag, column by column as the table shows them.
const QMap<QString, QString> rowTexts = {
    {"9", "9|1|1|30|30|Yes|2026-02-20 10:00|2026-02-20 10:00|one badge|"},
    {"21", "21|1|3|15|15|Yes|2026-03-02 09:00|2026-03-03 08:00|both badges|"},
    {"7", "7|1|1|10|10|No|2026-03-04 10:00|2026-03-04 10:00|one badge|"},
    {"99", "99|2|1|20|20|Yes|2026-03-03 12:00|2026-03-03 12:00|one badge|21"},
    // Up to 2 March only.
    {"21 to 03-02", "21|1|2|10|10|No|2026-03-02 09:00|2026-03-02 13:00|both badges|"},
    {"0X00000009", "0X00000009|1|1|30|30|Yes|2026-02-20 10:00|2026-02-20 10:00|one badge|"},
    {"0X00000015", "0X00000015|1|3|15|15|Yes|2026-03-02 09:00|2026-03-03 08:00|both badges|"},
    {"0X00000007", "0X00000007|1|1|10|10|No|2026-03-04 10:00|2026-03-04 10:00|one badge|"},
    {"0X00000063", "0X00000063|2|1|20|20|Yes|2026-03-03 12:00|2026-03-03 12:00|one badge|0X00000015"},
};

// Reads the rows through the model the view uses, so they come in the order that model holds at
// the moment, after a sort too. Cells are joined with a bar, and an empty last cell leaves a
// trailing bar, as in the texts for first-degree rows, which have no via.
QStringList shownRows(const QTableView *table)
{
    QStringList rows;
    const QAbstractItemModel *model = table->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c) {
            // Hidden columns are skipped so the comparison covers what a user sees. A window
            // without names gives ten cells a row; one that shows names gives twelve, with name
            // and team after the tag.
            if (!table->isColumnHidden(c))
                cells << model->index(r, c).data().toString();
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// A file that cannot be opened gives a marker text instead of an empty array, so a failed
// comparison tells a missing file from an empty one.
QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<not read>");
}

} // namespace

// The store is filled once in initTestCase and the tests then only trace and read it, so they can
// run alone or in any order. Each test that needs a window opens its own and closes it at the end.
// A test that changed the store would upset the row texts the others expect.
class TestTraceWindow : public QObject
{
    Q_OBJECT

public:
    // The environment is borrowed, not owned: main keeps it on its stack and it has to outlive
    // this object.
    explicit TestTraceWindow(TestEnvironment *env)
        : env(env)
    {}

private slots:
    // Windows delete themselves when closed, later: that must happen before
    // the test ends, or they outlive it.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // Qt Test runs this once before the other slots, also when a single test is chosen on the
    // command line. If a check in it fails, the tests are not run.
    void initTestCase();
    void queries_data();
    void queries();
    void closeContactsMarkedAndUndatedCounted();
    void tagsCompleteFromTheStore_data();
    void tagsCompleteFromTheStore();
    void tagField_data();
    void tagField();
    void onsetSetsTheFirstDay();
    void daysTheWrongWayRoundAreRefused();
    void tagNotInTheStore();
    void saveCsvAndSendToHr();
    void storeThatCannotBeOpened();
    void keysWordsAndPlace();
    void tagOfText_data();
    void tagOfText();
    void namesForTheModesThatMaySeeThem();
    void pictureSelectsAndTraces();
    void meetingsAndTracingFromARow();
    void endUserSeesNoName();
    void reportSaved();

private:
    // Returns null when the window is not exposed in time, so callers check the result before
    // using it. The flag chooses how tags are shown: true for decimal, false for hex. What is
    // typed may be in either form.
    TraceWindow *open(bool decimal = true);
    // Fills in the tag, presses Trace and waits for the answer.
    void trace(TraceWindow *window, const QString &tag);
    // Gives the paths of the files the tests make: the store, the CSV, the report and the folder
    // that stands in a store's place.
    TestEnvironment *env;
    StoreSettings store;
};

// Sets up what the row texts rely on. The settings kept in the member are the ones open() hands to
// each window, while the store object used for filling is local and gone before the first window
// opens.
void TestTraceWindow::initTestCase()
{
    QString error;
    store.location = StoreLocation::parse(env->filePath(QStringLiteral("encounters.sqlite")), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    EncounterStore filled;
    QVERIFY2(filled.open(store.location, &error), qPrintable(error));
    // The number added must equal the number parsed, so no row may be dropped as a duplicate. That
    // matters for the 09:00 meeting on 2 March, which both 42 and 21 logged: both records have to
    // be kept for a trace to say "both badges".
    for (const QByteArray &csv : {badge42, badge21, badge7}) {
        const ContactList contacts = ContactList::fromCsv(csv, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        EncounterStore::ImportResult imported;
        QVERIFY2(filled.import(contacts, &imported, &error), qPrintable(error));
        QCOMPARE(imported.added, qint64(contacts.size()));
    }
    // Windows opened without a mode that may see names show none of these.
    RosterChange change;
    // Tags 7, 9 and 55 get no person on purpose, and 21 gets no team, so the tests with names also
    // cover rows whose name or team is empty.
    QVERIFY2(filled.replacePeople({{42, QStringLiteral("Ana Lima"), QStringLiteral("Assembly")},
                                   {21, QStringLiteral("Bo Berg"), QString()},
                                   {99, QStringLiteral("Chen Wu"), QStringLiteral("Logistics")}},
                                  &change, &error),
             qPrintable(error));
}

// The window has no parent and is not deleted by the caller: closing it makes it delete itself.
// Tests therefore end with close(), and those that want to see the deletion hold the window in a
// QPointer.
TraceWindow *TestTraceWindow::open(bool decimal)
{
    auto *window = new TraceWindow(store, decimal);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return nullptr;
    return window;
}

// The tag is typed key by key, so the field's suggestions and the state of the Trace button follow
// as they would for a user. Set dates, depth and minimum minutes before the call, as the button is
// pressed in it.
void TestTraceWindow::trace(TraceWindow *window, const QString &tag)
{
    auto *field = window->findChild<QLineEdit *>(QStringLiteral("edTag"));
    field->clear();
    QTest::keyClicks(field, tag);
    auto *button = window->findChild<QPushButton *>(QStringLiteral("bnTrace"));
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    // The trace runs aside and the event loop has to turn for its answer to arrive. QTRY_VERIFY
    // keeps it turning until the window says it is done, or fails after Qt Test's time limit.
    QTRY_VERIFY(!window->isTracing());
}

void TestTraceWindow::queries_data()
{
    // An invalid date stands for a limit that is not set, so its check box is left alone. The
    // depth counts from 1, and the last column holds keys into rowTexts in the order the table
    // must show them: by degree first, then by minutes from most to least.
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("minMinutes");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QStringList>("rows");

    const QDate none;
    QTest::newRow("every day, first degree")
        << "42" << true << none << none << 0 << 1 << QStringList{"9", "21", "7"};
    // The second-degree row comes last although 99 has 20 minutes, more than the 15 of 21 and the
    // 10 of 7, so the degree goes before the minutes in the order.
    QTest::newRow("second degree: 99 after 21 met 42, not 55 before 7 did")
        << "42" << true << none << none << 0 << 2 << QStringList{"9", "21", "7", "99"};
    // The same three rows as in decimal: 0x2a is 42, and the ids 9, 21 and 7 are shown as
    // 0X00000009, 0X00000015 and 0X00000007.
    QTest::newRow("tag in hex, ids shown in hex")
        << "0x2a" << false << none << none << 0 << 1 << QStringList{"0X00000009", "0X00000015", "0X00000007"};
    // The first day itself counts: 21's meetings of 2 March stay in, so its row keeps three
    // contacts and 15 minutes. The meeting with 9 on 20 February is out.
    QTest::newRow("from 2 March: the fortnight-old contact left out")
        << "42" << true << QDate(2026, 3, 2) << none << 0 << 1 << QStringList{"21", "7"};
    // The last day counts whole: the meetings at 09:00 and 13:00 stay, 5 + 5 = 10 minutes, below
    // the 15 that make a close contact. The one on 3 March goes, and 7, met on 4 March, drops out.
    QTest::newRow("up to 2 March: two of 21's contacts, no longer close")
        << "42" << true << none << QDate(2026, 3, 2) << 0 << 1 << QStringList{"9", "21 to 03-02"};
    // The limit is held against the sum within 24 hours, not against single meetings. 21 has three
    // of 5 minutes from 2 March 09:00 to 3 March 08:00, 23 hours apart, so it reaches 15 and
    // stays. 7 has 10 and goes.
    QTest::newRow("at least 11 minutes within 24 hours")
        << "42" << true << none << none << 11 << 1 << QStringList{"9", "21"};
    // 99 has no log of its own and is known from 21's badge alone, with a single meeting on 3
    // March. From 4 March on nothing is left, which must give an empty table and not a message
    // that the tag is unknown.
    QTest::newRow("a tag that met no one in the days")
        << "99" << true << QDate(2026, 3, 4) << none << 0 << 1 << QStringList{};
}

// Sets the query through the window's own controls, traces, and compares the whole table with the
// expected rows. The QPointer turns null when the window is deleted, which the last check waits
// for.
void TestTraceWindow::queries()
{
    QFETCH(QString, tag);
    QFETCH(bool, decimal);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, minMinutes);
    QFETCH(int, depth);
    QFETCH(QStringList, rows);

    QPointer<TraceWindow> window = open(decimal);
    QVERIFY(window);
    auto *cbFrom = window->findChild<QCheckBox *>(QStringLiteral("cbFrom"));
    auto *cbTo = window->findChild<QCheckBox *>(QStringLiteral("cbTo"));
    auto *edFrom = window->findChild<QDateEdit *>(QStringLiteral("edFrom"));
    auto *edTo = window->findChild<QDateEdit *>(QStringLiteral("edTo"));
    // A date can be edited only while its box is ticked. The boxes are clicked and not set from
    // code, so the test also covers that a click enables the field beside it.
    QVERIFY(!edFrom->isEnabled() && !edTo->isEnabled());
    if (from.isValid()) {
        QTest::mouseClick(cbFrom, Qt::LeftButton);
        QVERIFY(edFrom->isEnabled());
        edFrom->setDate(from);
    }
    if (to.isValid()) {
        QTest::mouseClick(cbTo, Qt::LeftButton);
        QVERIFY(edTo->isEnabled());
        edTo->setDate(to);
    }
    window->findChild<QSpinBox *>(QStringLiteral("sbMinMinutes"))->setValue(minMinutes);
    // The entries of the box start at index 0 for first degree, one less than the depth in the
    // test data.
    window->findChild<QComboBox *>(QStringLiteral("cbDepth"))->setCurrentIndex(depth - 1);
    trace(window, tag);

    // QMap::value gives an empty string for a key it does not hold. A shown row has bars in it, so
    // a mistyped key in the data fails the comparison instead of matching.
    QStringList expected;
    for (const QString &row : rows)
        expected << rowTexts.value(row);
    QCOMPARE(shownRows(window->findChild<QTableView *>(QStringLiteral("tableRows"))), expected);
    const QString summary = window->findChild<QLabel *>(QStringLiteral("labelSummary"))->text();
    QVERIFY2(
        summary.contains(rows.isEmpty() ? QStringLiteral("no exposed tags") : QStringLiteral("exposed tag")),
        qPrintable(summary));
    window->close();
    // Closing only asks for the deletion, which happens when the event loop gets to it, so this
    // has to wait. It fails if something keeps a closed window alive.
    QTRY_VERIFY(!window);
}

void TestTraceWindow::closeContactsMarkedAndUndatedCounted()
{
    QPointer<TraceWindow> window = open();
    QVERIFY(window);
    // Index 1 is the second degree, so 99 joins 9, 21 and 7 and the table has four rows.
    window->findChild<QComboBox *>(QStringLiteral("cbDepth"))->setCurrentIndex(1);
    trace(window, QStringLiteral("42"));
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableRows"));
    QCOMPARE(table->model()->rowCount(), 4);
    // Marked in words and in bold, not by colour alone.
    for (int r = 0; r < table->model()->rowCount(); ++r) {
        // The expected weight of the font is taken from the word in the Close column, so words and
        // bold are checked against each other for each row. 9, 21 and 99 say Yes with 30, 15 and
        // 20 minutes; 7 says No with 10.
        const bool close =
            table->model()->index(r, TraceTable::Close).data().toString() == QLatin1String("Yes");
        QCOMPARE(table->model()->index(r, TraceTable::Close).data(Qt::FontRole).value<QFont>().bold(), close);
        QCOMPARE(table->model()->index(r, TraceTable::Tag).data(Qt::FontRole).value<QFont>().bold(), close);
    }
    // Four tags are listed and three of them are close: 9, 21 and 99. The summary also has to give
    // the limit of 15 minutes, so the reader knows what close means here.
    const QString summary = window->findChild<QLabel *>(QStringLiteral("labelSummary"))->text();
    QVERIFY2(summary.contains(QLatin1String("4 exposed tags")), qPrintable(summary));
    QVERIFY2(summary.contains(QLatin1String("3 close contacts")), qPrintable(summary));
    QVERIFY2(summary.contains(QLatin1String("at least 15 minutes")), qPrintable(summary));

    auto *undated = window->findChild<QLabel *>(QStringLiteral("labelUndated"));
    QVERIFY(undated->isVisible());
    // This is the last row of badge 42's log, a contact with 21 that has neither date nor time. It
    // is counted here and adds nothing to 21's row, which stays at three contacts and 15 minutes.
    QCOMPARE(undated->text(), QStringLiteral("1 contact without a valid date was left out."));

    // The traced tag's own minutes per day: 30 + 15 + 10 of its three
    // first-degree tags, whatever the grouping the chart chose.
    auto *chart = window->findChild<ContactChart *>(QStringLiteral("plotDays"));
    // Summing over the periods keeps the check independent of how many days a period spans. The 20
    // minutes of 99 belong to 21's day and not to 42's, and the 09:00 meeting logged by both
    // badges counts once, or the sum would be 60.
    QVERIFY(chart->periodCount() > 0);
    qint64 minutes = 0;
    for (qint64 i = 0; i < chart->periodCount(); ++i)
        minutes += chart->contactsIn(i);
    QCOMPARE(minutes, qint64(30 + 15 + 10));
    QVERIFY(window->findChild<QGroupBox *>(QStringLiteral("grChart"))->title().contains(QLatin1String("42")));

    // Tag 7 has no undated contact: the line goes.
    trace(window, QStringLiteral("7"));
    // The depth is still second degree and 7 did meet 42, yet the undated contact between 42 and
    // 21 is not counted for 7. The label must also be hidden again after a trace that had shown
    // it.
    QVERIFY(!undated->isVisible());
    window->close();
}

// The list offers the store's tags (every badge and every tag they met)
// that begin as typed, by value, shown as the user's INT/HEX choice shows
// them: 7, 9, 21, 42, 55 and 99 are in the store.
void TestTraceWindow::tagsCompleteFromTheStore_data()
{
    // A typed text is matched as a beginning, in hex if it starts with 0x and in decimal
    // otherwise, whichever way the window shows tags. The expected lists run upwards by value.
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("hex prefix alone")
        << false << "0x"
        << QStringList{"0X00000007", "0X00000009", "0X00000015", "0X0000002A", "0X00000037", "0X00000063"};
    QTest::newRow("hex digits") << false << "0x2" << QStringList{"0X0000002A"};
    QTest::newRow("hex digits, upper case") << false << "0X2A" << QStringList{"0X0000002A"};
    // These are the first seven of the eight digits in 0X00000037, so zeros typed in front must
    // not hide the tag. The rows with 0x2 show that they need not be typed either.
    QTest::newRow("hex, leading zeros") << false << "0x0000003" << QStringList{"0X00000037"};
    // Without a prefix the digits are decimal: 9 begins both 9 and 99, and 99 is shown as
    // 0X00000063. In the same way 4 begins 42, which is shown as 0X0000002A.
    QTest::newRow("decimal digits in a hex window")
        << false << "9" << QStringList{"0X00000009", "0X00000063"};
    QTest::newRow("decimal value of a hex tag") << false << "4" << QStringList{"0X0000002A"};
    QTest::newRow("decimal") << true << "2" << QStringList{"21"};
    // 0x3 begins 0x37, which is 55 and is shown in decimal here.
    QTest::newRow("hex in a decimal window") << true << "0x3" << QStringList{"55"};
    QTest::newRow("nothing begins so") << true << "8" << QStringList{};
}

void TestTraceWindow::tagsCompleteFromTheStore()
{
    QFETCH(bool, decimal);
    QFETCH(QString, typed);
    QFETCH(QStringList, offered);
    QPointer<TraceWindow> window = open(decimal);
    QVERIFY(window);
    auto *field = window->findChild<QLineEdit *>(QStringLiteral("edTag"));
    auto *completer = window->findChild<QCompleter *>();
    QVERIFY(field && completer);
    // Reads the completer's source model and not its filtered one, so the test expects the window
    // itself to put just the fitting tags in that model as the text changes.
    const auto texts = [completer] {
        QStringList list;
        for (int r = 0; r < completer->model()->rowCount(); ++r)
            list << completer->model()->index(r, 0).data().toString();
        return list;
    };
    // Typed as a user does, once the store's tags are there.
    QTRY_VERIFY([&] {
        field->clear();
        QTest::keyClicks(field, QStringLiteral("0x"));
        return texts().size() == 6;
    }());
    field->clear();
    QTest::keyClicks(field, typed);
    QCOMPARE(texts(), offered);
    // The popup has to be gone when nothing fits. After the loop above it was open with six tags,
    // so the last data row checks that it closes.
    QCOMPARE(completer->popup()->isVisible(), !offered.isEmpty());
    if (!offered.isEmpty()) {
        // Down and Enter take the first offered and trace it.
        QTest::keyClick(completer->popup(), Qt::Key_Down);
        QTest::keyClick(completer->popup(), Qt::Key_Return);
        QCOMPARE(field->text(), offered.first());
        QTRY_VERIFY(!window->isTracing());
        QVERIFY(
            window->findChild<QLabel *>(QStringLiteral("labelSummary"))->text().contains(offered.first()));
    }
    window->close();
}

void TestTraceWindow::tagField_data()
{
    // A tag has 16 bits, so 65535 is the last one accepted, and both 65536 and 0x10000, the same
    // number in hex, are refused. Blanks around the number are allowed, a sign is not, even where
    // the number after it would fit.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("tag"); // -1: not a tag
    QTest::newRow("decimal") << "42" << 42;
    QTest::newRow("hex, lower case") << "0x2a" << 42;
    QTest::newRow("hex as the CSV writes it") << "0X0000002A" << 42;
    QTest::newRow("blanks around") << " 7 " << 7;
    QTest::newRow("largest") << "65535" << 65535;
    QTest::newRow("too large") << "65536" << -1;
    QTest::newRow("hex too large") << "0x10000" << -1;
    QTest::newRow("prefix alone") << "0x" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("sign") << "+5" << -1;
}

// Checks the same rule in two places: the parser alone, and the Trace button that must be enabled
// for just those texts. The parsed value is compared only when the text is a tag.
void TestTraceWindow::tagField()
{
    QFETCH(QString, text);
    QFETCH(int, tag);
    quint16 parsed = 0;
    QCOMPARE(TraceWindow::parseTag(text, &parsed), tag >= 0);
    if (tag >= 0)
        QCOMPARE(int(parsed), tag);

    // Trace is pressed only for a tag.
    QPointer<TraceWindow> window = open();
    QVERIFY(window);
    // Setting an empty text on an empty field changes nothing and sends no signal, so for that
    // data row the button must already be disabled when the window opens.
    window->findChild<QLineEdit *>(QStringLiteral("edTag"))->setText(text);
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("bnTrace"))->isEnabled(), tag >= 0);
    window->close();
}

// With an onset date the first day is two days earlier and is no longer the user's to set: the box
// is ticked and locked together with its date. Unticking the onset gives both back.
void TestTraceWindow::onsetSetsTheFirstDay()
{
    QPointer<TraceWindow> window = open();
    QVERIFY(window);
    auto *cbFrom = window->findChild<QCheckBox *>(QStringLiteral("cbFrom"));
    auto *edFrom = window->findChild<QDateEdit *>(QStringLiteral("edFrom"));
    auto *edOnset = window->findChild<QDateEdit *>(QStringLiteral("edOnset"));
    edOnset->setDate(QDate(2026, 3, 4));
    QTest::mouseClick(window->findChild<QCheckBox *>(QStringLiteral("cbOnset")), Qt::LeftButton);
    QVERIFY(cbFrom->isChecked() && !cbFrom->isEnabled() && !edFrom->isEnabled());
    // Two days before the onset: 4 March gives 2 March. The onset is then moved while its box
    // stays ticked, and 6 March must give 4 March at once.
    QCOMPARE(edFrom->date(), QDate(2026, 3, 2));
    edOnset->setDate(QDate(2026, 3, 6));
    QCOMPARE(edFrom->date(), QDate(2026, 3, 4));
    // From 4 March: 7 alone.
    trace(window, QStringLiteral("42"));
    // 7 was met on 4 March at 10:00, so the first day is included. 21's last dated meeting is on 3
    // March and 9's on 20 February, and both tags drop out.
    QCOMPARE(shownRows(window->findChild<QTableView *>(QStringLiteral("tableRows"))),
             QStringList{rowTexts.value("7")});
    QTest::mouseClick(window->findChild<QCheckBox *>(QStringLiteral("cbOnset")), Qt::LeftButton);
    QVERIFY(cbFrom->isEnabled() && edFrom->isEnabled());
    window->close();
}

// The tags shown in hex; the file as the command line writes it, tags in
// decimal.
void TestTraceWindow::saveCsvAndSendToHr()
{
    // A hex window makes the difference visible: its table says 0X00000015 where the file must say
    // 21, in the tag and in the via column alike.
    QPointer<TraceWindow> window = open(false);
    QVERIFY(window);
    auto *save = window->findChild<QPushButton *>(QStringLiteral("bnSaveCsv"));
    auto *mail = window->findChild<QPushButton *>(QStringLiteral("bnSendToHr"));
    // There is nothing to save or send before the first trace, so both buttons wait for a result.
    QVERIFY(!save->isEnabled() && !mail->isEnabled());
    window->findChild<QComboBox *>(QStringLiteral("cbDepth"))->setCurrentIndex(1);
    trace(window, QStringLiteral("0x2A"));
    QVERIFY(save->isEnabled() && mail->isEnabled());

    // Without names (a window that was given no mode) name and team stay empty.
    const QByteArray expected = "tag,degree,contacts,minutes,peak24h,close,first,last,seenBy,via,name,team\n"
                                "9,1,1,30,30,true,2026-02-20 10:00,2026-02-20 10:00,one,,,\n"
                                "21,1,3,15,15,true,2026-03-02 09:00,2026-03-03 08:00,both,,,\n"
                                "7,1,1,10,10,false,2026-03-04 10:00,2026-03-04 10:00,one,,,\n"
                                "99,2,1,20,20,true,2026-03-03 12:00,2026-03-03 12:00,one,21,,\n";

    // Sorted by a column first: the file keeps the trace's order.
    window->findChild<QTableView *>(QStringLiteral("tableRows"))
        ->sortByColumn(TraceTable::Tag, Qt::AscendingOrder);
    const QString fileName = env->filePath(QStringLiteral("trace.csv"));
    // The watch has to be in place before the button is clicked, because the file dialog is modal
    // and the click does not come back until the dialog is closed.
    auto watch =
        ModalWatch::when<QFileDialog>([&](QFileDialog *dialog) { acceptFileDialog(dialog, fileName); });
    {
        BoxAnswerer boxes;
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Done")});
    }
    // Makes sure the file dialog did appear and was answered, so the file compared next comes from
    // this save.
    QVERIFY(watch->done);
    QCOMPARE(readFile(fileName), expected);
    // The next trace shows its own order again.
    trace(window, QStringLiteral("0x2A"));
    QCOMPARE(shownRows(window->findChild<QTableView *>(QStringLiteral("tableRows"))),
             (QStringList{rowTexts.value("0X00000009"), rowTexts.value("0X00000015"),
                          rowTexts.value("0X00000007"), rowTexts.value("0X00000063")}));

    MailCatcher catcher;
    QTest::mouseClick(mail, Qt::LeftButton);
    QTRY_COMPARE(catcher.urls.size(), 1);
    // The mail's text travels percent-encoded in the link, so it is decoded fully before it is
    // compared. It must be the same CSV as the saved file, line ends included.
    QCOMPARE(QUrlQuery(catcher.urls.first()).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
             QString::fromLatin1(expected));
    window->close();
}

// A first day after the last is refused in the sentence the command line
// gives, and nothing is traced; the days stay as typed.
void TestTraceWindow::daysTheWrongWayRoundAreRefused()
{
    QPointer<TraceWindow> window = open();
    QVERIFY(window);
    auto *edFrom = window->findChild<QDateEdit *>(QStringLiteral("edFrom"));
    auto *edTo = window->findChild<QDateEdit *>(QStringLiteral("edTo"));
    QTest::mouseClick(window->findChild<QCheckBox *>(QStringLiteral("cbFrom")), Qt::LeftButton);
    QTest::mouseClick(window->findChild<QCheckBox *>(QStringLiteral("cbTo")), Qt::LeftButton);
    edFrom->setDate(QDate(2026, 3, 5));
    edTo->setDate(QDate(2026, 3, 2));
    QStringList texts;
    // Set up before the click, since the message box is modal and someone has to press OK. The
    // text is copied first, while the box still exists.
    auto watch = ModalWatch::when<QMessageBox>([&](QMessageBox *box) {
        texts << box->text();
        box->button(QMessageBox::Ok)->click();
    });
    window->findChild<QLineEdit *>(QStringLiteral("edTag"))->setText(QStringLiteral("42"));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("bnTrace")), Qt::LeftButton);
    QTRY_VERIFY(watch->done);
    QCOMPARE(texts, QStringList{"The range ends before it begins: from 2026-03-05 to 2026-03-02."});
    QVERIFY(!window->isTracing());
    // No trace ran before in this window, so an empty table shows that the refused query brought
    // no rows.
    QCOMPARE(window->findChild<QTableView *>(QStringLiteral("tableRows"))->model()->rowCount(), 0);
    QCOMPARE(edFrom->date(), QDate(2026, 3, 5));
    QCOMPARE(edTo->date(), QDate(2026, 3, 2));
    window->close();
}

// A tag the store never saw is told apart from one without contacts.
void TestTraceWindow::tagNotInTheStore()
{
    // 0x2A0 is 672, a valid tag that appears in none of the logs. It begins like 42's 0x2A, and
    // the summary must repeat it as typed, not padded to eight digits.
    QPointer<TraceWindow> window = open(false);
    QVERIFY(window);
    trace(window, QStringLiteral("0x2A0"));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("labelSummary"))->text(),
             QStringLiteral("Tag 0x2A0 is not in the store."));
    window->close();
}

void TestTraceWindow::storeThatCannotBeOpened()
{
    StoreSettings broken;
    QString error;
    // A folder where the SQLite file should be.
    const QString folder = env->filePath(QStringLiteral("store.sqlite"));
    // SQLite cannot open a folder as a database. Parsing the location must still succeed, as the
    // next lines check, so the failure comes when the store is opened and not from its name.
    QVERIFY(QDir().mkpath(folder));
    broken.location = StoreLocation::parse(folder, &error);
    QVERIFY(error.isEmpty());
    // Built here and not through open(), which uses the filled store.
    QPointer<TraceWindow> window = new TraceWindow(broken, true);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *summary = window->findChild<QLabel *>(QStringLiteral("labelSummary"));
    // The window reads the store as soon as it opens, for its tags, so the failure shows in the
    // summary before the user has asked for anything. It arrives aside and has to be waited for.
    QTRY_VERIFY2(summary->text().startsWith(QLatin1String("The store could not be read")),
                 qPrintable(summary->text()));

    QStringList texts;
    auto watch = ModalWatch::when<QMessageBox>([&](QMessageBox *box) {
        texts << box->text();
        box->button(QMessageBox::Ok)->click();
    });
    window->findChild<QLineEdit *>(QStringLiteral("edTag"))->setText(QStringLiteral("42"));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("bnTrace")), Qt::LeftButton);
    QTRY_VERIFY(watch->done);
    // Pressing Trace must report the failure in a box of its own and name the store, so the user
    // can see which file is meant. No rows appear and saving stays disabled.
    QVERIFY2(texts.first().startsWith(QLatin1String("The trace did not run: ")), qPrintable(texts.first()));
    QVERIFY2(texts.first().contains(QLatin1String("store.sqlite")), qPrintable(texts.first()));
    QCOMPARE(window->findChild<QTableView *>(QStringLiteral("tableRows"))->model()->rowCount(), 0);
    QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("bnSaveCsv"))->isEnabled());
    window->close();
}

// The window on the screen, worked with keys: Enter on the focused Trace
// button traces, Save CSV offers a name, a failed mail hand-off suggests the
// window's own Save CSV..., Esc and Ctrl+W close.
void TestTraceWindow::keysWordsAndPlace()
{
    QPointer<TraceWindow> window = open(false);
    QVERIFY(window);
    const QRect area = window->screen()->availableGeometry();
    // The offscreen screen is narrower than the window may be, but tall enough.
    const QRect frame = window->frameGeometry();
    // The right edge is not compared, for the reason above. The numbers in the message tell place
    // and size when the check fails on another screen.
    QVERIFY2(frame.top() >= area.top() && frame.bottom() <= area.bottom() && frame.left() >= area.left(),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(window->frameGeometry().x())
                            .arg(window->frameGeometry().y())
                            .arg(window->frameGeometry().width())
                            .arg(window->frameGeometry().height())));
    // Shortcuts and focus work only in the active window, so the keys are sent once it is active.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    window->findChild<QLineEdit *>(QStringLiteral("edTag"))->setText(QStringLiteral("42"));
    auto *button = window->findChild<QPushButton *>(QStringLiteral("bnTrace"));
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    // The trace must be under way as soon as the key is handled; this is checked without waiting,
    // before the event loop can bring the answer.
    QVERIFY(window->isTracing());
    QTRY_VERIFY(!window->isTracing());

    QString offered;
    // Reads the suggested name from the line edit inside Qt's own file dialog and then cancels, so
    // no file is written. fileNameEdit is the name Qt gives that field.
    auto watch = ModalWatch::when<QFileDialog>([&](QFileDialog *dialog) {
        offered = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        dialog->reject();
    });
    QTest::keyClick(button, Qt::Key_S, Qt::ControlModifier);
    // A button's key clicks it as a user sees it pressed, a moment later.
    QTRY_VERIFY(watch->done);
    // 42 was typed in decimal, but the window shows tags in hex, and the suggested name follows
    // the window. The date is today's.
    QCOMPARE(offered, QStringLiteral("trace-0X0000002A-%1.csv")
                          .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    {
        // With false the hand-off of the mail fails. The message has to name a way out this window
        // really has, its Save CSV... button, under the window's own title.
        MailCatcher noMailProgram(false);
        BoxAnswerer boxes;
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("bnSendToHr")), Qt::LeftButton);
        QCOMPARE(boxes.texts,
                 QStringList{"No mail program took the records. Use Save CSV... to save them as a file."});
        QCOMPARE(boxes.titles, QStringList{"Trace exposure"});
    }

    // The dialog and the message box took the activation in between, so the window is made active
    // again before Esc is sent.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(button, Qt::Key_Escape);
    QTRY_VERIFY(!window);
    // Esc has deleted the first window, so Ctrl+W needs a new one. It is sent to the tag field,
    // which must pass the shortcut on and not keep it as input.
    window = open(false);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window->findChild<QLineEdit *>(QStringLiteral("edTag")), Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(!window);
}

// Chooses the entry of the next popup menu that has `text`.
static void chooseFromMenu(const QString &text)
{
    // Call this before the menu is asked for. A popup menu run with exec() holds up its caller, so
    // the choice is put on a timer that fires once an event loop turns, the menu's own included,
    // and then waits until the popup is there.
    QTimer::singleShot(0, [text] {
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        for (QAction *action : menu->actions()) {
            if (action->text() == text) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        // When no entry has the text the menu is closed, so the code that opened it can go on and
        // the test fails on its next check.
        menu->close();
    });
}

// The tag a text names: a tag, a name as the list offers it, or a name one
// person has.
void TestTraceWindow::tagOfText_data()
{
    // The tag in brackets decides when the text is in the form the list offers. A bare name must
    // be complete, in any case of letters, and belong to one person: Ana alone is not enough, and
    // Sam Twin could be 5 or 6.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("tag"); // -1: none
    QTest::newRow("decimal tag") << "42" << 42;
    QTest::newRow("hex tag") << "0X0000002A" << 42;
    QTest::newRow("as offered") << "Bo Berg (21)" << 21;
    QTest::newRow("as offered, hex") << "Ana Lima (0X0000002A)" << 42;
    QTest::newRow("a name, any case") << "chen wu" << 99;
    QTest::newRow("a name two people share") << "Sam Twin" << -1;
    QTest::newRow("part of a name") << "Ana" << -1;
    QTest::newRow("no such name") << "Nobody" << -1;
}

void TestTraceWindow::tagOfText()
{
    QFETCH(QString, text);
    QFETCH(int, tag);
    // A roster made here, apart from the one in the store, since it needs two people with the same
    // name.
    const Roster people({{42, QStringLiteral("Ana Lima"), QString()},
                         {21, QStringLiteral("Bo Berg"), QString()},
                         {99, QStringLiteral("Chen Wu"), QString()},
                         {5, QStringLiteral("Sam Twin"), QString()},
                         {6, QStringLiteral("Sam Twin"), QString()}});
    quint16 found = 0;
    QCOMPARE(TraceWindow::tagOf(text, people, &found), tag >= 0);
    if (tag >= 0)
        QCOMPARE(int(found), tag);
    // A shared name cannot be traced by itself, but the list offers it once per person with the
    // tag added, and those texts are unambiguous.
    QCOMPARE(TraceWindow::nameSuggestions(people, QStringLiteral("sam"), true),
             (QStringList{"Sam Twin (5)", "Sam Twin (6)"}));
}

// Name and Team beside the tags, the via by name, the traced person named in
// the summary with the counts per degree, the second degree tinted apart,
// and names offered in the tag field.
void TestTraceWindow::namesForTheModesThatMaySeeThem()
{
    // The mode is given after the window is shown, and names must appear from then on without
    // opening it again.
    TraceWindow *window = open();
    QVERIFY(window);
    window->setAccessMode(SuperUser);
    auto *field = window->findChild<QLineEdit *>(QStringLiteral("edTag"));
    // The roster arrives aside: typed until the list offers the name.
    QTRY_VERIFY([&] {
        field->clear();
        QTest::keyClicks(field, QStringLiteral("bo b"));
        return field->completer()->completionModel()->rowCount() == 1;
    }());
    // The suggestion joins name and tag. The trace below types a text of that same form, so it
    // covers tracing by name too.
    QCOMPARE(field->completer()->completionModel()->index(0, 0).data().toString(),
             QStringLiteral("Bo Berg (21)"));
    window->findChild<QComboBox *>(QStringLiteral("cbDepth"))->setCurrentIndex(1);
    trace(window, QStringLiteral("Ana Lima (42)"));

    auto *table = window->findChild<QTableView *>(QStringLiteral("tableRows"));
    // Twelve cells here: name and team follow the tag. 9 and 7 are not on the roster and keep both
    // empty, Bo Berg has no team, and 99's via is given by name where the other windows show 21.
    QCOMPARE(shownRows(table), (QStringList{
                                   "9|||1|1|30|30|Yes|2026-02-20 10:00|2026-02-20 10:00|one badge|",
                                   "21|Bo Berg||1|3|15|15|Yes|2026-03-02 09:00|2026-03-03 08:00|both badges|",
                                   "7|||1|1|10|10|No|2026-03-04 10:00|2026-03-04 10:00|one badge|",
                                   "99|Chen Wu|Logistics|2|1|20|20|Yes|2026-03-03 12:00|2026-03-03 12:00|one "
                                   "badge|Bo Berg",
                               }));
    const QString summary = window->findChild<QLabel *>(QStringLiteral("labelSummary"))->text();
    QVERIFY2(summary.startsWith(QLatin1String("<b>Ana Lima</b> (tag 42)")), qPrintable(summary));
    // First degree is 9, 21 and 7, of which 9 and 21 are close; second degree is 99 alone, close
    // with 20 minutes.
    QVERIFY2(summary.contains(QLatin1String("3 first degree (2 close), 1 second degree (1 close).")),
             qPrintable(summary));
    // Without a background the conversion gives an invalid colour, so the check for validity also
    // fails when the row has no tint.
    const auto tint = [&](int row) {
        return table->model()->index(row, 0).data(Qt::BackgroundRole).value<QColor>();
    };
    QVERIFY(tint(3).isValid() && tint(3) != tint(0)); // second degree, close, apart from first degree, close
    QVERIFY(window->findChild<QGroupBox *>(QStringLiteral("grChart"))
                ->title()
                .contains(QLatin1String("Ana Lima")));
    window->close();
}

// A click on a person in the picture selects their row; a double-click
// traces them in the same window.
void TestTraceWindow::pictureSelectsAndTraces()
{
    TraceWindow *window = open();
    QVERIFY(window);
    window->setAccessMode(Administrator);
    window->findChild<QComboBox *>(QStringLiteral("cbDepth"))->setCurrentIndex(1);
    trace(window, QStringLiteral("42"));
    auto *picture = window->findChild<NetworkView *>(QStringLiteral("viewNetwork"));
    QVERIFY(picture->isVisible());
    // Five nodes: the traced person and one for each of the four rows.
    QCOMPARE(picture->picture().allNodes().size(), 5);
    // 99 is the fourth row, reached through Bo Berg.
    const QPoint at = picture->pointOfRow(3).toPoint();
    QVERIFY(picture->rect().contains(at));
    QVERIFY2(picture->describe(3).contains(QLatin1String("through Bo Berg")),
             qPrintable(picture->describe(3)));
    QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, at);
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableRows"));
    // Exactly one whole row must be selected, and its tag has to be that of the person clicked.
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().data().toString(), QStringLiteral("99"));

    // Counted before the double-click and again after the trace: an equal count means that no
    // second window was opened.
    const int windows = QApplication::topLevelWidgets().size();
    QTest::mouseDClick(picture, Qt::LeftButton, Qt::NoModifier, picture->pointOfRow(1).toPoint());
    QTRY_VERIFY(!window->isTracing());
    QTRY_VERIFY(
        window->findChild<QLabel *>(QStringLiteral("labelSummary"))->text().startsWith("<b>Bo Berg</b>"));
    // The field gets the tag and not the name, so it holds a text that can be traced again as it
    // stands.
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("edTag"))->text(), QStringLiteral("21"));
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    window->close();
}

// A row's context menu: its meetings with the person it met (the via for
// the second degree), and tracing its person in this window.
void TestTraceWindow::meetingsAndTracingFromARow()
{
    TraceWindow *window = open();
    QVERIFY(window);
    window->setAccessMode(SuperUser);
    window->findChild<QComboBox *>(QStringLiteral("cbDepth"))->setCurrentIndex(1);
    trace(window, QStringLiteral("42"));
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableRows"));

    // Bo Berg (21) met Ana Lima three times with a date: one logged by both.
    chooseFromMenu(QStringLiteral("Show meetings"));
    // Sends the table's signal directly with the middle of row 1, which is 21. The position is in
    // the coordinates of the table's viewport, as visualRect gives it.
    emit table->customContextMenuRequested(table->visualRect(table->model()->index(1, 0)).center());
    QTRY_VERIFY(window->findChild<QDialog *>(QStringLiteral("dialogMeetings")));
    auto *dialog = window->findChild<QDialog *>(QStringLiteral("dialogMeetings"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Meetings of Bo Berg (21) and Ana Lima (42)"));
    auto *meetings = dialog->findChild<QTableWidget *>(QStringLiteral("tableMeetings"));
    // Three meetings and not four or five: the one both badges logged is a single row, and the one
    // without a date is left out. They are read aside, after the dialog is open.
    QTRY_COMPARE(meetings->rowCount(), 3);
    QStringList rows;
    for (int r = 0; r < meetings->rowCount(); ++r)
        rows << QStringLiteral("%1|%2|%3")
                    .arg(meetings->item(r, 0)->text(), meetings->item(r, 1)->text(),
                         meetings->item(r, 2)->text());
    // The first meeting still lasts 5 minutes, not 10, although two badges recorded it. The other
    // two are in 42's log alone, so that badge is named.
    QCOMPARE(rows,
             (QStringList{"2026-03-02 09:00|5|both badges", "2026-03-02 13:00|5|the badge of Ana Lima (42)",
                          "2026-03-03 08:00|5|the badge of Ana Lima (42)"}));
    dialog->close();
    // The second degree met its via.
    window->showMeetings(3);
    QTRY_COMPARE(window->findChildren<QDialog *>(QStringLiteral("dialogMeetings")).last()->windowTitle(),
                 QStringLiteral("Meetings of Chen Wu (99) and Bo Berg (21)"));

    // Counts visible trace windows only, because the meetings dialogs are top-level widgets as
    // well and would disturb a plain count.
    const auto traceWindows = [] {
        int n = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            n += qobject_cast<TraceWindow *>(widget) && widget->isVisible();
        return n;
    };
    const int windows = traceWindows();
    chooseFromMenu(QStringLiteral("Trace this person"));
    emit table->customContextMenuRequested(table->visualRect(table->model()->index(3, 0)).center());
    QTRY_VERIFY(
        window->findChild<QLabel *>(QStringLiteral("labelSummary"))->text().startsWith("<b>Chen Wu</b>"));
    QTRY_VERIFY(!window->isTracing());
    // The trace of 99 must have replaced the one of 42 in place.
    QCOMPARE(traceWindows(), windows);
    window->close();
}

// The End User never sees a name, even in a window opened for that mode.
void TestTraceWindow::endUserSeesNoName()
{
    // The store does hold names, so what is checked here is that the mode keeps them out, not that
    // there are none.
    TraceWindow *window = open();
    QVERIFY(window);
    window->setAccessMode(EndUser);
    auto *field = window->findChild<QLineEdit *>(QStringLiteral("edTag"));
    QTest::keyClicks(field, QStringLiteral("bo"));
    QCOMPARE(field->completer()->completionModel()->rowCount(), 0);
    // Letters that belong to a name are not a tag, and in this mode no name is looked up, so the
    // button stays disabled.
    QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("bnTrace"))->isEnabled());
    window->findChild<QComboBox *>(QStringLiteral("cbDepth"))->setCurrentIndex(1);
    // The job refuses the mode: no rows, no names anywhere.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("42"));
    {
        // The refusal comes as a message box, so the answerer must exist before the click. The
        // second wait is for the box, which may come after the trace has ended.
        BoxAnswerer boxes;
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("bnTrace")), Qt::LeftButton);
        QTRY_VERIFY(!window->isTracing());
        QTRY_COMPARE(boxes.texts.size(), 1);
    }
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableRows"));
    QCOMPARE(table->model()->rowCount(), 0);
    // Goes through all labels inside the window, so a name in the summary, the line for undated
    // contacts or a label added later is found too.
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (auto *label = qobject_cast<QLabel *>(widget))
            QVERIFY2(!label->text().contains(QLatin1String("Ana")), qPrintable(label->text()));
    }
    QVERIFY(window->findChild<NetworkView *>(QStringLiteral("viewNetwork"))->picture().isEmpty());
    window->close();
}

// Save report writes the PDF of the trace shown, with names, and says so.
void TestTraceWindow::reportSaved()
{
    // The PDF is read back with the external pdftotext. Where it is missing the test is skipped,
    // not failed.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext is not installed (./scripts/install-deps test)");
    TraceWindow *window = open();
    QVERIFY(window);
    window->setAccessMode(Administrator);
    window->findChild<QCheckBox *>(QStringLiteral("cbOnset"))->setChecked(true);
    // An onset of 3 March makes the first day 1 March. That removes 9 and leaves 21 and 7 in the
    // first degree and 99 in the second, the counts looked for in the report.
    window->findChild<QDateEdit *>(QStringLiteral("edOnset"))->setDate(QDate(2026, 3, 3));
    window->findChild<QComboBox *>(QStringLiteral("cbDepth"))->setCurrentIndex(1);
    trace(window, QStringLiteral("42"));
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("bnSaveReport"))->isEnabled());
    const QString fileName = env->filePath(QStringLiteral("report.pdf"));
    {
        BoxAnswerer boxes;
        // The file name is passed in, so no file dialog has to be answered. The report is written
        // aside: the wait is first for the writing to end and then for the box that announces it.
        window->saveReport(fileName);
        QTRY_VERIFY(!window->isSavingReport());
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.first().startsWith(QLatin1String("The report was saved as")),
                 qPrintable(boxes.texts.first()));
    }
    QProcess text;
    // The layout option keeps the cells of a table row on one line, and the dash as output file
    // sends the text to standard output.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), fileName, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(30000));
    // Runs of blanks and line ends become single blanks, so the expected texts do not depend on
    // column widths or line breaks. Empty cells vanish with them: Bo Berg's row has neither team
    // nor via, and its name is followed directly by 21.
    const QString report = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    // From two days before the onset: 9's meeting a fortnight before is out.
    for (const char *expected :
         {"Traced person: Ana Lima (Assembly), tag 42", "Onset: 2026-03-03", "Dates: from 2026-03-01 on",
          "2 first degree (1 close), 1 second degree (1 close)", "Bo Berg 21 1 15 15 yes",
          "Chen Wu Logistics 99 2 Bo Berg 20 20 yes"})
        QVERIFY2(report.contains(QLatin1String(expected)), qPrintable(expected + ("\n" + report)));
    window->close();
}

// The environment is made before the application, so it is in place when Qt starts, and as the
// locals go in reverse order it also outlives the application and the test. The exit code is that
// of qExec, not zero when a test failed.
int main(int argc, char **argv)
{
    TestEnvironment env;
    QApplication app(argc, argv);
    TestTraceWindow test(&env);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tracewindow.moc"

// The Contacts window: a day clicked in the chart filters the table, CSV
// files open or are refused whole, and Save CSV / Send to HR deliver what the
// main window's operations do.
#include "ui/contactswindow.h"

#include "export/csvexport.h"
#include "modal.h"
#include "testenv.h"

#include <KPlotWidget>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// Two badges, contacts on five days of a fortnight (none on the weekend)
// and one without a valid date.
QList<Record> records()
{
    QList<Record> list;
    const QList<QDate> days{QDate(2026, 3, 2), QDate(2026, 3, 3), QDate(2026, 3, 5), QDate(2026, 3, 9),
                            QDate(2026, 3, 13)};
    quint16 seq = 100;
    for (int i = 0; i < days.size(); ++i) {
        Record r;
        r.seqNumber = seq++;
        r.myTagId = quint16(i % 2 ? 42 : 1042);
        for (int p = 0; p <= i; ++p) {
            Packet packet;
            packet.rfTagId = quint16(20 + p);
            packet.contactDuration = quint16(10 * (p + 1));
            packet.timestamp1 = quint16(days.at(i).day() << 11 | (9 + p) << 6 | 15);
            packet.year = quint16(days.at(i).year());
            packet.month = quint8(days.at(i).month());
            r.packets << packet;
        }
        list << r;
    }
    Record undated;
    undated.seqNumber = seq;
    undated.myTagId = 42;
    Packet erased;
    erased.rfTagId = 0xFFFF;
    erased.year = 0xFFFF;
    erased.month = 0xFF;
    erased.timestamp1 = 0xFFFF;
    undated.packets << erased;
    list << undated;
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

} // namespace

class TestContactsWindow : public QObject
{
    Q_OBJECT

public:
    explicit TestContactsWindow(TestEnvironment *env)
        : env(env)
    {}

private slots:
    void clickingADayFiltersTheTable();
    void openCsv();
    void saveCsvWritesTheDownload();
    void sendToHrRefusedToEndUser();

private:
    ContactsWindow *shown(ContactsWindow *window);
    TestEnvironment *env;
};

ContactsWindow *TestContactsWindow::shown(ContactsWindow *window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return nullptr;
    return window;
}

void TestContactsWindow::clickingADayFiltersTheTable()
{
    QPointer<ContactsWindow> window = shown(new ContactsWindow(records(), true, Administrator));
    QVERIFY(window);
    auto *table = window->findChild<QTableView *>(QStringLiteral("tableContacts"));
    auto *plot = window->findChild<KPlotWidget *>(QStringLiteral("plotDays"));
    auto *allDays = window->findChild<QPushButton *>(QStringLiteral("bnAllDays"));
    QVERIFY(table && plot && allDays);
    QCOMPARE(table->model()->rowCount(), 16);
    QVERIFY(window->findChild<QLabel *>(QStringLiteral("labelSummary"))
                ->text()
                .contains(QLatin1String("without a valid date")));

    // The fifth day has five contacts; the days around it none.
    const QDate day(2026, 3, 13);
    QCOMPARE(window->dayAt(window->dayPosition(day)), day);
    QTest::mouseClick(plot, Qt::LeftButton, {}, window->dayPosition(day));
    QTRY_COMPARE(table->model()->rowCount(), 5);
    QCOMPARE(column(table, 4), repeated(QStringLiteral("2026-03-13"), 5));
    QCOMPARE(column(table, 0), repeated(QStringLiteral("104"), 5));

    QTest::mouseClick(plot, Qt::LeftButton, {}, window->dayPosition(QDate(2026, 3, 7)));
    QTRY_COMPARE(table->model()->rowCount(), 0);

    // Back to every contact, the undated one included.
    QTest::mouseClick(allDays, Qt::LeftButton);
    QTRY_COMPARE(table->model()->rowCount(), 16);

    // The tag filter on the texts as shown.
    QTest::keyClicks(window->findChild<QLineEdit *>(QStringLiteral("edTag")), QStringLiteral("1042"));
    QTRY_COMPARE(table->model()->rowCount(), 1 + 3 + 5);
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
    window->close();
}

// Save CSV writes what Download writes, and says "Done"; a file opened and
// saved again keeps its bytes.
void TestContactsWindow::saveCsvWritesTheDownload()
{
    std::vector<std::shared_ptr<ModalWatch>> watches;
    const auto saveAs = [&](ContactsWindow *window, const QString &fileName) {
        watches.push_back(ModalWatch::when<QFileDialog>([fileName](QFileDialog *dialog) {
            acceptFileDialog(dialog, fileName);
        }));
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

int main(int argc, char **argv)
{
    TestEnvironment env;
    QApplication app(argc, argv);
    TestContactsWindow test(&env);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_contactswindow.moc"

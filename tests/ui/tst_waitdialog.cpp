/*
 * Checks the wait dialog's small progress line: its place under the main text, the wording of byte
 * and record counts, and the pacing of its updates. The wording tests call static functions with
 * rows of data and need no dialog. The pacing tests build a dialog, call it several times in quick
 * succession and read the label back, letting the event loop run where a delayed update is
 * expected. Those tests depend on real time, so their waits are tied to
 * WaitDialog::progressInterval or bounded by a timeout.
 */
#include "ui/waitdialog.h"

#include "modal.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QtTest>

class TestWaitDialog : public QObject
{
    Q_OBJECT

private slots:
    void progressLineSitsUnderTheText();
    void receivedText_data();
    void receivedText();
    void progressChangesAtMostEveryInterval();
    void clearedForTheNextOperation();
    void decodingText_data();
    void decodingText();
    void decodingFollowsReceived();

private:
    // Looks the label up by its object name on each call, so a test sees what the dialog shows at
    // that moment. The result is used unchecked: a label renamed in the dialog ends in a null
    // pointer here, while progressLineSitsUnderTheText reports it as a plain failure.
    static QString progress(WaitDialog &d)
    {
        return d.findChild<QLabel *>(QStringLiteral("labelProgress"))->text();
    }
};

void TestWaitDialog::progressLineSitsUnderTheText()
{
    WaitDialog dialog;
    auto *text = dialog.findChild<QLabel *>(QStringLiteral("label"));
    auto *line = dialog.findChild<QLabel *>(QStringLiteral("labelProgress"));
    QVERIFY(text && line);
    QCOMPARE(text->text(), QStringLiteral("Please wait..."));
    QCOMPARE(text->geometry(), QRect(20, 80, 156, 33));
    QCOMPARE(text->font().pointSize(), 20);
    QCOMPARE(dialog.size(), QSize(200, 200));
    QCOMPARE(line->text(), QString());
    // QRect::bottom() is the last row inside the rectangle, here 80 + 33 - 1 = 112, so the line's
    // top must be 112 or more.
    QVERIFY(line->geometry().top() >= text->geometry().bottom());
    QVERIFY(dialog.rect().contains(line->geometry()));
    QVERIFY(line->font().pointSize() < text->font().pointSize());
}

void TestWaitDialog::receivedText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << QStringLiteral("0 bytes received");
    QTest::newRow("1023") << qint64(1023) << QStringLiteral("1023 bytes received");
    QTest::newRow("1024") << qint64(1024) << QStringLiteral("1 KB received");
    // 126952 bytes are about 123.98 KB; the expected 123 shows that kilobytes are cut off, not
    // rounded.
    QTest::newRow("123 KB") << qint64(123 * 1024 + 1000) << QStringLiteral("123 KB received");
    // One byte below the limit must stay in KB: rounding up would give 1024 KB. From 1 MB on, the
    // text carries one decimal.
    QTest::newRow("just under 1 MB") << qint64(1024 * 1024 - 1) << QStringLiteral("1023 KB received");
    QTest::newRow("1 MB") << qint64(1024 * 1024) << QStringLiteral("1.0 MB received");
    QTest::newRow("16.5 MB") << qint64(16 * 1024 * 1024 + 512 * 1024) << QStringLiteral("16.5 MB received");
}

void TestWaitDialog::receivedText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(WaitDialog::receivedText(bytes), text);
}

void TestWaitDialog::progressChangesAtMostEveryInterval()
{
    WaitDialog dialog;
    dialog.show();
    // Started before the first update, so the elapsed time is never shorter than the time since
    // that update. Both comparisons with the interval below rely on this.
    QElapsedTimer clock;
    clock.start();
    dialog.showReceived(100);
    const QString first = progress(dialog);
    dialog.showReceived(2048);
    dialog.showReceived(4096);
    const QString meanwhile = progress(dialog);
    // Past the interval a changed text would be legitimate, so the comparison of the two readings
    // would prove nothing. The test is then skipped instead of failing on a slow machine.
    if (clock.elapsed() >= WaitDialog::progressInterval)
        QSKIP("the machine stalled; the interval had already passed");
    QCOMPARE(first, QStringLiteral("100 bytes received"));
    QCOMPARE(meanwhile, first);
    // The latest amount shows once the interval has passed, without a new
    // chunk to trigger it.
    QVERIFY(QTest::qWaitFor([&] { return progress(dialog) == QLatin1String("4 KB received"); }, 3000));
    QVERIFY(clock.elapsed() >= WaitDialog::progressInterval);
}

void TestWaitDialog::clearedForTheNextOperation()
{
    WaitDialog dialog;
    dialog.showReceived(5000);
    // Follows the first amount at once, so it is normally still held back when clearReceived is
    // called. That is the case in which an old amount could reappear later.
    dialog.showReceived(9000);
    dialog.clearReceived();
    QCOMPARE(progress(dialog), QString());
    // No late update of the old amount.
    QTest::qWait(WaitDialog::progressInterval + 100);
    QCOMPARE(progress(dialog), QString());
    // Read back without running the event loop, so the first amount after a clear has to appear at
    // once.
    dialog.showReceived(10);
    QCOMPARE(progress(dialog), QStringLiteral("10 bytes received"));
}

void TestWaitDialog::decodingText_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("English") << english << qint64(12000) << qint64(50000)
                             << QStringLiteral("Decoding 12,000 of 50,000 records");
    QTest::newRow("small") << english << qint64(7) << qint64(999)
                           << QStringLiteral("Decoding 7 of 999 records");
    QTest::newRow("millions") << english << qint64(1234567) << qint64(4800000)
                              << QStringLiteral("Decoding 1,234,567 of 4,800,000 records");
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << qint64(12000) << qint64(50000)
                            << QStringLiteral("Decoding 12.000 of 50.000 records");
    // The C locale writes no group separators, so the same numbers as in the English row come out
    // as plain 12000 and 50000.
    QTest::newRow("C") << QLocale::c() << qint64(12000) << qint64(50000)
                       << QStringLiteral("Decoding 12000 of 50000 records");
}

void TestWaitDialog::decodingText()
{
    QFETCH(QLocale, locale);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    QCOMPARE(WaitDialog::decodingText(done, total, locale), text);
}

// After the last byte the line tells the decoding, paced like the byte
// counter and ending on the latest count; its longest text fits the line.
void TestWaitDialog::decodingFollowsReceived()
{
    WaitDialog dialog;
    dialog.show();
    auto *line = dialog.findChild<QLabel *>(QStringLiteral("labelProgress"));
    dialog.showReceived(2048);
    QCOMPARE(progress(dialog), QStringLiteral("2 KB received"));
    dialog.showDecoding(1000, 50000);
    dialog.showDecoding(2000, 50000);
    QVERIFY(QTest::qWaitFor(
        [&] { return progress(dialog) == QLatin1String("Decoding 2,000 of 50,000 records"); }, 3000));

    // A 64 MiB reply of the shortest record lines: millions of them.
    const QString longest = WaitDialog::decodingText(9999999, 9999999, dialog.locale());
    // Set on the label directly, past the dialog's pacing, because only the room for the text
    // matters from here on.
    line->setText(longest);
    const QRect room = line->contentsRect();
    // A wrapping label may use several rows, so its height at the given width decides; without
    // wrapping the text must fit the width in one row.
    if (line->wordWrap())
        QVERIFY(line->heightForWidth(room.width()) <= room.height());
    else
        QVERIFY(QFontMetrics(line->font()).horizontalAdvance(longest) <= room.width());
    QVERIFY(dialog.rect().contains(line->geometry()));
}

QTEST_MAIN(TestWaitDialog)
#include "tst_waitdialog.moc"

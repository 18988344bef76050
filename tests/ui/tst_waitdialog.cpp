#include "ui/waitdialog.h"

#include "modal.h"

#include <QLabel>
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

private:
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
    QTest::newRow("123 KB") << qint64(123 * 1024 + 1000) << QStringLiteral("123 KB received");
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
    QElapsedTimer clock;
    clock.start();
    dialog.showReceived(100);
    const QString first = progress(dialog);
    dialog.showReceived(2048);
    dialog.showReceived(4096);
    const QString meanwhile = progress(dialog);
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
    dialog.showReceived(9000);
    dialog.clearReceived();
    QCOMPARE(progress(dialog), QString());
    // No late update of the old amount.
    QTest::qWait(WaitDialog::progressInterval + 100);
    QCOMPARE(progress(dialog), QString());
    dialog.showReceived(10);
    QCOMPARE(progress(dialog), QStringLiteral("10 bytes received"));
}

QTEST_MAIN(TestWaitDialog)
#include "tst_waitdialog.moc"

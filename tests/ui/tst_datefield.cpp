// The day fields of the Contacts and Trace windows: a date typed as shown
// (yyyy-MM-dd) is the date taken, a click then digits replace the section
// clicked, and what the field cannot take is marked, not dropped unseen.
#include "ui/datefield.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

class TestDateField : public QObject
{
    Q_OBJECT

private slots:
    void typed_data();
    void typed();
    void clickThenDigits();
    void boundToTheDataDays();
};

void TestDateField::typed_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QDate>("taken");
    QTest::addColumn<bool>("refused"); // marked as not taken once Enter is pressed
    const QDate before(2026, 3, 13);
    QTest::newRow("with dashes") << "2030-06-01" << QDate(2030, 6, 1) << false;
    QTest::newRow("without dashes") << "20300601" << QDate(2030, 6, 1) << false;
    QTest::newRow("single digits") << "2030-6-1" << QDate(2030, 6, 1) << false;
    QTest::newRow("last day of a leap February") << "2028-02-29" << QDate(2028, 2, 29) << false;
    // The 3 is refused where it is typed.
    QTest::newRow("no month 13") << "2030-13" << QDate(2030, 1, 13) << true;
    // Qt puts the day back to the month's last; the 1 is marked.
    QTest::newRow("no 31 April") << "2030-04-31" << QDate(2030, 4, 30) << true;
    QTest::newRow("letters") << "x" << before << true;
    QTest::newRow("past the last day offered") << "2100-01-01" << before << true;
}

// Tab into the field, type, Enter, Tab away: what a keyboard user does.
void TestDateField::typed()
{
    QFETCH(QString, keys);
    QFETCH(QDate, taken);
    QFETCH(bool, refused);
    QWidget window;
    auto *field = new DateField(&window);
    auto *next = new QLineEdit(&window);
    next->move(0, 60);
    field->setDays(QDate(2000, 1, 1), QDate(2099, 12, 31), QDate(2026, 3, 13));
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy changed(field, &QDateEdit::dateChanged);
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(field, keys);
    // Nothing is reported while typing.
    QCOMPARE(changed.count(), 0);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->isRefusing(), refused);
    if (refused)
        QVERIFY(field->toolTip().contains(QLatin1String("yyyy-MM-dd")));
    next->setFocus(Qt::TabFocusReason);
    QCOMPARE(field->date(), taken);
    // Reported once when taken (Qt may repeat the unchanged day).
    QList<QDate> reported;
    for (const QList<QVariant> &signal : qAsConst(changed)) {
        if (signal.first().toDate() != QDate(2026, 3, 13))
            reported << signal.first().toDate();
    }
    QCOMPARE(reported, taken == QDate(2026, 3, 13) ? QList<QDate>() : QList<QDate>{taken});
    // The mark goes once the field takes a key again.
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(field, QStringLiteral("2027"));
    QVERIFY(!field->isRefusing());
}

void TestDateField::clickThenDigits()
{
    QWidget window;
    auto *field = new DateField(&window);
    field->setDays(QDate(2000, 1, 1), QDate(2099, 12, 31), QDate(2026, 3, 13));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A click on the month, then its digits.
    const QLineEdit *edit = field->findChild<QLineEdit *>();
    const QFontMetrics metrics(edit->font());
    const QPoint month(metrics.horizontalAdvance(QStringLiteral("2026-0")) + 3, edit->height() / 2);
    QTest::mouseClick(const_cast<QLineEdit *>(edit), Qt::LeftButton, {}, month);
    QCOMPARE(field->currentSection(), QDateTimeEdit::MonthSection);
    QTest::keyClicks(field, QStringLiteral("07"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->date(), QDate(2026, 7, 13));
    QVERIFY(!field->isRefusing());
}

// A pair bound to one set of days and then another offers each set whole,
// whatever the first left.
void TestDateField::boundToTheDataDays()
{
    DateField from, to;
    struct Days
    {
        QDate first, last;
    };
    for (const Days &days :
         {Days{QDate(2026, 3, 2), QDate(2026, 5, 29)}, Days{QDate(2026, 9, 1), QDate(2026, 11, 30)},
          Days{QDate(2025, 1, 1), QDate(2028, 12, 31)}, Days{QDate(2026, 4, 1), QDate(2026, 4, 2)}}) {
        QSignalSpy changed(&from, &QDateEdit::dateChanged);
        DateField::bind(&from, &to, days.first, days.last, days.first, days.last);
        QCOMPARE(changed.count(), 0);
        for (const DateField *field : {&from, &to}) {
            QCOMPARE(field->minimumDate(), days.first);
            QCOMPARE(field->maximumDate(), days.last);
        }
        QCOMPARE(from.date(), days.first);
        QCOMPARE(to.date(), days.last);
    }
}

QTEST_MAIN(TestDateField)
#include "tst_datefield.moc"

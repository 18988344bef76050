/*
 * Checks the main window's form, its list of operations, its size limits, the dialogs it creates
 * and its first appearance after the splash screen. Four of the tests build a MainWindow of their
 * own on the stack, so no window passes from one to the next; the last lets StartupScreens create
 * both window and splash. Widgets are mostly looked up by object name, which makes those names
 * part of what the tests hold fixed.
 */
#include "app/startup.h"
#include "base/programsettings.h"
#include "config/configdashboard.h"
#include "ops/badgelink.h"
#include "ui/aboutdialog.h"
#include "ui/mainwindow.h"
#include "ui/waitdialog.h"

#include "modal.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplashScreen>
#include <QSplitter>
#include <QtTest>

class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void operations();
    void sizeLimits();
    void ownsItsTopLevelDialogs();
    void shownOnlyWhenTheSplashCloses();
};

// QVERIFY and QCOMPARE return from the function when they fail, which is why the widgets found by
// name are verified before the lines that use them.
void TestMainWindowForm::form()
{
    MainWindow window(std::make_unique<BadgeLink>(programLinkSettings()), openConfigDashboard,
                      programStoreAccess);
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.windowTitle(), QString());
    QCOMPARE(window.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(window.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(window.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    // The width is fixed at 301 because both limits agree, while the height may vary from 181 to
    // 185; the window starts at the lower end.
    QCOMPARE(window.minimumSize(), QSize(301, 181));
    QCOMPARE(window.maximumSize(), QSize(301, 185));
    QCOMPARE(window.size(), QSize(301, 181));

    QWidget *central = window.centralWidget();
    QVERIFY(central);
    QCOMPARE(central->objectName(), QStringLiteral("centralwidget"));
    QCOMPARE(central->layout()->objectName(), QStringLiteral("verticalLayout_2"));
    auto *inner = central->findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
    QVERIFY(inner);
    QCOMPARE(central->layout()->itemAt(0)->layout(), inner);
    QCOMPARE(inner->spacing(), 10);
    QCOMPARE(inner->contentsMargins(), QMargins(10, 10, 10, 10));

    auto *logo = central->findChild<QLabel *>(QStringLiteral("label_2"));
    auto *splitter = window.findChild<QSplitter *>(QStringLiteral("splitter"));
    auto *perform = window.findChild<QPushButton *>(QStringLiteral("bnPerform"));
    QVERIFY(logo && splitter && perform);
    const QList<QWidget *> order = {logo, splitter, perform};
    for (int i = 0; i < order.size(); ++i) {
        QCOMPARE(inner->itemAt(i)->widget(), order.at(i));
        QCOMPARE(inner->itemAt(i)->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    }

    // The label's minimum size equals the picture's own size, so the label cannot become smaller
    // than the picture it scales.
    QCOMPARE(logo->pixmap(Qt::ReturnByValue).size(), QSize(263, 82));
    QVERIFY(logo->hasScaledContents());
    QCOMPARE(logo->minimumSize(), QSize(263, 82));
    QCOMPARE(logo->text(), QString());

    QCOMPARE(splitter->orientation(), Qt::Horizontal);
    QCOMPARE(splitter->minimumSize(), QSize(152, 20));
    QCOMPARE(splitter->layoutDirection(), Qt::LeftToRight);
    QCOMPARE(splitter->count(), 2);
    auto *label = qobject_cast<QLabel *>(splitter->widget(0));
    auto *combo = qobject_cast<QComboBox *>(splitter->widget(1));
    QVERIFY(label && combo);
    QCOMPARE(label->objectName(), QStringLiteral("label"));
    QCOMPARE(label->text(), QStringLiteral("Operation"));
    QCOMPARE(label->minimumWidth(), 60);
    QCOMPARE(combo->objectName(), QStringLiteral("cbOperation"));
    QCOMPARE(combo->minimumSize(), QSize(112, 20));
    QCOMPARE(combo->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(combo->sizeAdjustPolicy(), QComboBox::AdjustToContents);
    QCOMPARE(combo->minimumContentsLength(), 0);
    QVERIFY(!combo->isEditable());

    QCOMPARE(perform->text(), QStringLiteral("OK"));
    QCOMPARE(perform->minimumSize(), QSize(100, 25));

    // Tab order: the operation, then the button.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    combo->setFocus();
    // Focus can arrive some time after setFocus() returns, so this polls instead of looking once.
    QTRY_VERIFY(combo->hasFocus());
    QTest::keyClick(combo, Qt::Key_Tab);
    QTRY_VERIFY(perform->hasFocus());
    // Enter on the focused button presses it, as Space does.
    QSignalSpy pressed(perform, &QPushButton::clicked);
    combo->setCurrentIndex(3); // About: a dialog of its own, closed here
    auto about = ModalWatch::when<QDialog>([](QDialog *dialog) { dialog->reject(); });
    // Qt makes a button auto-default by itself only inside a QDialog, so in this window the Return
    // key needs extra support to press it.
    QTest::keyClick(perform, Qt::Key_Return);
    QCOMPARE(pressed.count(), 1);
}

void TestMainWindowForm::operations()
{
    MainWindow window(std::make_unique<BadgeLink>(programLinkSettings()), openConfigDashboard,
                      programStoreAccess);
    auto *combo = window.findChild<QComboBox *>(QStringLiteral("cbOperation"));
    QVERIFY(combo);
    const QStringList expected = {QStringLiteral("Configuration"), QStringLiteral("Download"),
                                  QStringLiteral("Send to HR"),    QStringLiteral("About"),
                                  QStringLiteral("View contacts"), QStringLiteral("Trace exposure")};
    QStringList rows;
    for (int i = 0; i < combo->count(); ++i)
        rows << combo->itemText(i);
    // The order counts as well as the texts: form() reaches About by selecting row 3.
    QCOMPARE(rows, expected);
    QCOMPARE(combo->currentIndex(), 0);
}

void TestMainWindowForm::sizeLimits()
{
    MainWindow window(std::make_unique<BadgeLink>(programLinkSettings()), openConfigDashboard,
                      programStoreAccess);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A size outside the limits is clamped: 600 by 400 comes down to 301 by 185, and 100 by 100
    // below goes up to 301 by 181.
    window.resize(600, 400);
    QCOMPARE(window.size(), QSize(301, 185));
    window.resize(100, 100);
    QCOMPARE(window.size(), QSize(301, 181));
}

// The dialogs have no parent, so Qt's parent-child deletion does not remove them with the window.
// The test notes them while the window lives, lets the inner scope destroy it, and expects each
// QPointer to have become null, as it does when its object is deleted.
void TestMainWindowForm::ownsItsTopLevelDialogs()
{
    auto findAll = [] {
        QList<QPointer<QWidget>> found;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<WaitDialog *>(w) || qobject_cast<AboutDialog *>(w))
                found << w;
        }
        return found;
    };
    QVERIFY(findAll().isEmpty());
    QList<QPointer<QWidget>> dialogs;
    {
        MainWindow window(std::make_unique<BadgeLink>(programLinkSettings()), openConfigDashboard,
                          programStoreAccess);
        dialogs = findAll();
        QCOMPARE(dialogs.size(), 2);
        for (const auto &d : dialogs) {
            QVERIFY(!d->parent()); // top-level windows of their own
            QVERIFY(!d->isVisible());
        }
    }
    for (const auto &d : dialogs)
        QVERIFY(d.isNull());
}

void TestMainWindowForm::shownOnlyWhenTheSplashCloses()
{
    // Started before the screens exist, so it cannot show less time than their own timers have
    // run.
    QElapsedTimer sinceStart;
    sinceStart.start();
    StartupScreens screens;
    QSplashScreen *splash = screens.splashScreen();
    MainWindow *window = screens.mainWindow();
    QVERIFY(splash->isVisible());
    QCOMPARE(splash->pixmap().size(), QSize(263, 82));
    QVERIFY(!window->isVisible());
    QVERIFY(!window->parent());

    // Poll: the window must not appear before 2000 ms have passed since the
    // timers started (which was after sinceStart started).
    while (!window->isVisible() && sinceStart.elapsed() < 15000) {
        // qWait() processes events, without which the startup timers could not fire. The limit of
        // 15000 ms in the loop condition turns a window that never appears into a failure instead
        // of a hang.
        QTest::qWait(5);
        // While the window is hidden, the splash must stay up until 1900 ms. A splash gone at 500
        // ms fails; one gone at 1950 ms passes, which leaves room between its closing and the
        // window's showing.
        if (!window->isVisible())
            QVERIFY(sinceStart.elapsed() >= 1900 || splash->isVisible());
    }
    const qint64 shownAfter = sinceStart.elapsed();
    QVERIFY2(window->isVisible(), "the main window was never shown");
    QVERIFY2(shownAfter >= StartupScreens::splashMilliseconds, qPrintable(QString::number(shownAfter)));
    QVERIFY(!splash->isVisible());
}

// Supplies a main() that creates the QApplication and runs the slots. The .moc file is included
// below because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"

#include "app/startup.h"
#include "base/programsettings.h"
#include "base/version.h"
#include "config/configdashboard.h"
#include "ops/badgelink.h"
#include "ui/aboutdialog.h"
#include "ui/mainwindow.h"
#include "ui/waitdialog.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aboutForm();
    void aboutNameLabelKeepsItsSize();
    void aboutOkEndsExecWithOne();
    void waitDialogForm();
    void waitDialogIsYellowAndBlocksOtherWindows();
};

void TestDialogs::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta Kinetrace"));
}

void TestDialogs::aboutForm()
{
    AboutDialog about;
    QCOMPARE(about.objectName(), QStringLiteral("AboutDialog"));
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(about.windowModality(), Qt::ApplicationModal);
    QCOMPARE(about.size(), QSize(216, 200));
    QCOMPARE(about.locale(), QLocale(QLocale::English, QLocale::UnitedStates));

    auto *picture = about.findChild<QLabel *>(QStringLiteral("label_4"));
    QVERIFY(picture);
    QCOMPARE(picture->pixmap(Qt::ReturnByValue).size(), QSize(79, 78));
    QCOMPARE(picture->maximumHeight(), 150);

    auto *name = about.findChild<QLabel *>(QStringLiteral("labelAppName"));
    QVERIFY(name);
    QCOMPARE(name->text(), QStringLiteral("Orvanta Kinetrace"));
    QCOMPARE(name->font().family(), QStringLiteral("Arial"));
    QCOMPARE(name->font().pointSize(), 10);
    QVERIFY(name->font().bold());
    QVERIFY(!name->font().italic());
    QCOMPARE(name->textFormat(), Qt::PlainText);
    QVERIFY(name->wordWrap());

    auto *version = about.findChild<QLabel *>(QStringLiteral("labelVersion"));
    QVERIFY(version);
    QCOMPARE(version->text(), QStringLiteral("Version " KINETRACE_VERSION));

    auto *notice = about.findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(notice);
    QVERIFY(notice->text().contains(QStringLiteral("Orvanta")));

    auto *ok = about.findChild<QPushButton *>(QStringLiteral("pushButton"));
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(ok->maximumHeight(), 25);

    // Top to bottom in the layout.
    QCOMPARE(about.layout()->objectName(), QStringLiteral("verticalLayout"));
    const QList<QWidget *> order = {picture, name, version, notice, ok};
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(about.layout()->itemAt(i)->widget(), order.at(i));
}

void TestDialogs::aboutNameLabelKeepsItsSize()
{
    QCoreApplication::setApplicationName(
        QStringLiteral("A much longer application name than the label was made for"));
    AboutDialog about;
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta Kinetrace"));
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto *name = about.findChild<QLabel *>(QStringLiteral("labelAppName"));
    QCOMPARE(name->size(), QSize(198, 20));
    QCOMPARE(name->minimumSize(), QSize(198, 20));
    QCOMPARE(name->maximumSize(), QSize(198, 20));
}

void TestDialogs::aboutOkEndsExecWithOne()
{
    AboutDialog about;
    // The same dialog serves every "About"; OK ends each exec() with 1.
    for (int run = 0; run < 2; ++run) {
        bool clicked = false;
        QTimer::singleShot(0, &about, [&] {
            QTRY_COMPARE(QApplication::activeModalWidget(), &about);
            QTest::mouseClick(about.findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
            clicked = true;
        });
        QCOMPARE(about.exec(), 1);
        QVERIFY(clicked);
        QVERIFY(!about.isVisible());
    }
}

void TestDialogs::waitDialogForm()
{
    WaitDialog wait;
    QCOMPARE(wait.objectName(), QStringLiteral("WaitDialog"));
    // Frameless and nothing else: no title bar, border or buttons.
    QCOMPARE(wait.windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    QCOMPARE(wait.windowModality(), Qt::ApplicationModal);
    QCOMPARE(wait.size(), QSize(200, 200));
    QCOMPARE(wait.minimumSize(), QSize(200, 200));
    QCOMPARE(wait.maximumSize(), QSize(200, 200));
    QCOMPARE(wait.windowTitle(), QStringLiteral("Skylance tool"));
    QCOMPARE(wait.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(wait.styleSheet(), QStringLiteral("background-color: yellow;"));

    auto *label = wait.findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Please wait..."));
    QCOMPARE(label->geometry(), QRect(20, 80, 156, 33));
    QCOMPARE(label->font().pointSize(), 20);
    QCOMPARE(label->font().family(), QFont().family());
    // Whole, not cut off by the fixed box, whatever the platform's font.
    QVERIFY(QFontMetricsF(label->font()).horizontalAdvance(label->text()) <= label->contentsRect().width());
    QCOMPARE(label->layoutDirection(), Qt::LeftToRight);
    QVERIFY(!wait.layout());
}

void TestDialogs::waitDialogIsYellowAndBlocksOtherWindows()
{
    MainWindow window(std::make_unique<BadgeLink>(programLinkSettings()), openConfigDashboard,
                      programStoreAccess);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    WaitDialog wait;
    wait.show(); // returns at once
    QVERIFY(QTest::qWaitForWindowExposed(&wait));
    QCOMPARE(QApplication::activeModalWidget(), &wait);
    QCOMPARE(wait.size(), QSize(200, 200));

    const QImage image = wait.grab().toImage();
    for (const QPoint &p : {QPoint(2, 2), QPoint(100, 20), QPoint(197, 197)})
        QCOMPARE(QColor(image.pixel(p)), QColor(Qt::yellow));

    wait.hide();
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"

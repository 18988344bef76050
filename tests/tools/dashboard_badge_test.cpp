// The configuration dashboard against the virtual badge: the badge's own
// reply fills the form, a save from the form is what the badge then keeps.

#include "testenv.h"
#include "virtualbadge.h"

#include "app/logging.h"
#include "app/programsettings.h"
#include "config/configdashboard.h"
#include "link/portlocator.h"
#include "link/protocol.h"
#include "modal.h"
#include "ui/waitdialog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>
#include <QtWidgets>

namespace {} // namespace

// QtTest runs readEditSaveRead once for each row of its _data slot, so the whole round trip is
// done three times, each with its own environment, badge and link.
class DashboardBadgeTest : public QObject
{
    Q_OBJECT

private slots:
    void readEditSaveRead_data();
    void readEditSaveRead();
};

void DashboardBadgeTest::readEditSaveRead_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain") << QStringList();
    // Replies cut into pieces of 16 must still be put together into whole lines by the link.
    QTest::newRow("small slow pieces") << QStringList{"--chunk", "16", "--chunk-delay", "1"};
    QTest::newRow("refusals") << QStringList{"--errer", "3"};
}

void DashboardBadgeTest::readEditSaveRead()
{
    QFETCH(QStringList, options);
    TestEnvironment env;
    openLogFile(QStringLiteral("./log.txt"));
    // The handler replaced here is kept, because it has to be put back at the end of the test.
    const QtMessageHandler testLog = qInstallMessageHandler(logMessageHandler);
    // Declared before the link and the dashboard, so it is destroyed after them and the terminal's
    // other end outlasts its users.
    VirtualBadge badge;
    const QString saved = env.filePath(QStringLiteral("saved.json"));
    QVERIFY(badge.start(options + QStringList{"--config-out", saved}));

    Protocol link{programLinkSettings()};
    // The link must have the badge's path before connectDevice() looks for a port.
    link.setPortLocator(std::make_unique<FixedPortLocator>(badge.slavePath()));
    QSignalSpy connected(&link, &Protocol::connectionDone);
    link.connectDevice();
    // The link counts as ready at the second connectionDone, not the first; only then is the
    // unlocked state checked.
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, 10000);
    QVERIFY(link.isUnlocked());

    auto dashboard = std::make_unique<ConfigDashboard>(nullptr, &link, Administrator);
    // The constructor has already begun reading the badge, so the fields are valid only once the
    // wait dialog is gone.
    QVERIFY(topLevelShown<WaitDialog>());
    QTRY_VERIFY_WITH_TIMEOUT(!topLevelShown<WaitDialog>(), 10000);

    auto *maxDist = dashboard->findChild<QSpinBox *>(QStringLiteral("sbMaxDist"));
    auto *buzzer = dashboard->findChild<QCheckBox *>(QStringLiteral("cbBuzzer"));
    auto *appKey = dashboard->findChild<QLineEdit *>(QStringLiteral("edAppKey"));
    // The line's CR stays with a value cut at a pair of blanks.
    QCOMPARE(dashboard->findChild<QLineEdit *>(QStringLiteral("edSystemFW"))->text(),
             QStringLiteral("2.4.1 rc2\r"));
    QCOMPARE(dashboard->findChild<QLineEdit *>(QStringLiteral("edSystemID"))->text(),
             QStringLiteral("0X03f2"));
    QCOMPARE(dashboard->findChild<QLineEdit *>(QStringLiteral("edCompanyCode"))->text(),
             QStringLiteral("0x0a17"));
    QCOMPARE(maxDist->value(), 150);
    QVERIFY(buzzer->isChecked());
    QCOMPARE(appKey->text().size(), 32);

    maxDist->setValue(275);
    buzzer->setChecked(false);
    {
        BoxAnswerer boxes;
        // The stored time has whole seconds. A save at 10:00:05.400 stores 10:00:05, which would
        // lie before an unadjusted start; one second less gives 10:00:04.400 and the comparison
        // holds.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        dashboard->findChild<QPushButton *>(QStringLiteral("bnSave"))->click();
        QCOMPARE(boxes.texts, QStringList{"Done"});
        // The file is written by the badge's process, so it may appear a little after the box was
        // answered.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(saved), 10000);
        QFile out(saved);
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(out.readAll()).object();
        QCOMPARE(stored.value("PERIPH:BUZZER").toString(), QString("0"));
        QCOMPARE(stored.value("MEAS:MAXDIST").toString(), QString("275"));
        // The test never edits this field; it must come through the save with its value intact.
        QCOMPARE(stored.value("MEAS:TIMEOUT").toString(), QString("30"));
        // The first 19 characters are exactly the date and time in the format below; anything
        // after them is dropped.
        const QDateTime clock = QDateTime::fromString(stored.value("SYSTEM:TIME").toString().left(19),
                                                      QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        QVERIFY(clock.isValid() && clock >= before);
    }

    // Back from the badge.
    maxDist->setValue(1);
    // The form now shows 1, so a 275 after this read can only have come from the badge.
    dashboard->findChild<QPushButton *>(QStringLiteral("bnDump"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!topLevelShown<WaitDialog>(), 10000);
    QCOMPARE(maxDist->value(), 275);
    QVERIFY(!buzzer->isChecked());

    // Copied before the reset, which destroys the line edit that appKey points to. The copy is
    // then searched for in the dump and the log, where the key must not appear.
    const QString key = appKey->text();
    dashboard.reset();
    QFile dump(QStringLiteral("congif_dump.txt"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray dumped = dump.readAll();
    QCOMPARE(dumped.count("\r\n"), 21);
    QVERIFY(dumped.contains("Max dist: 275\r\n"));
    QVERIFY(!dumped.contains(key.toLatin1()));
    // The same file as "./log.txt" above, as long as the current directory has not changed in
    // between.
    QFile log(QStringLiteral("log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    QVERIFY(logged.contains("Writing finished"));
    QVERIFY(!logged.contains(key.toLatin1()));
    // Messages go back to the earlier handler first, so none is sent to the log's handler once
    // logFile is reset.
    qInstallMessageHandler(testLog);
    logFile.reset();
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    DashboardBadgeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "dashboard_badge_test.moc"

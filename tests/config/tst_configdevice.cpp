// The dashboard against a real link on a pseudo-terminal, the test playing
// the badge: what goes over the wire, what comes back into the form.
#include "base/logging.h"
#include "base/userpreferences.h"
#include "config/configdashboard.h"
#include "export/csvexport.h"
#include "fixtures.h"
#include "linkfixture.h"
#include "logcapture.h"
#include "modal.h"
#include "ui/waitdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

Q_DECLARE_METATYPE(AccessMode)

namespace {

using Fixtures::appKey;

QByteArray configReply()
{
    return Fixtures::configReply() + "OK\n";
}

QByteArray readDump()
{
    QFile file(QStringLiteral("congif_dump.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestConfigDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readBackOverTheWire();
    void loadAsksAgain();
    void save_data();
    void save();
    void nothingReadNothingWritten();
    void rejectedLineIsRepeated();
    void savedDisplayModeReachesNextReadBackAndExport();
    void deviceNotConnected();
    void unansweredRequest();

private:
    // An unlocked link and a dashboard that has asked for the configuration.
    struct Session
    {
        LinkFixture fixture;
        std::unique_ptr<ConfigDashboard> dashboard;
    };
    std::unique_ptr<Session> open(AccessMode mode, bool answer = true);
    void answerConfig(Session &session);
    // What the tool writes between the badge's acceptances, one entry each.
    // The set lines and CONFIG:SAVE, each answered with OK.
    QList<QByteArray> playSave(Session &session, int lines = 11);
    template<class T> static T *child(ConfigDashboard &dashboard, const char *name)
    {
        T *found = dashboard.findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }
};

void TestConfigDevice::initTestCase()
{
    openLogFile(QStringLiteral("./log.txt"));
    // Into ./log.txt as the program writes it, and kept for the test.
    LogCapture::install(LogCapture::Forward::ToProgramLog);
}

void TestConfigDevice::init()
{
    LogCapture::clear();
    QFile::remove(QStringLiteral("congif_dump.txt"));
    QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log")).clear();
}

void TestConfigDevice::cleanup()
{
    QVERIFY(!LogCapture::all().contains(QLatin1String(appKey)));
    QVERIFY(!readDump().contains(appKey));
    flushLog(); // the lines of this event-loop turn
    QFile log(QStringLiteral("log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(!log.readAll().contains(appKey));
}

std::unique_ptr<TestConfigDevice::Session> TestConfigDevice::open(AccessMode mode, bool answer)
{
    auto session = std::make_unique<Session>();
    if (!session->fixture.pty.isValid() || !session->fixture.unlock())
        return nullptr;
    session->dashboard = std::make_unique<ConfigDashboard>(nullptr, *session->fixture.link, mode);
    session->dashboard->show();
    if (session->fixture.readUntilEndsWith("CONFIG?\r\n") != "CONFIG?\r\n")
        return nullptr;
    if (!QTest::qWaitFor([] { return topLevelShown<WaitDialog>(); }))
        return nullptr;
    if (answer)
        answerConfig(*session);
    return session;
}

void TestConfigDevice::answerConfig(Session &session)
{
    QSignalSpy done(session.fixture.link.get(), &Protocol::dumpConfigDone);
    session.fixture.pty.write(configReply());
    QVERIFY(done.wait(3000) || done.size() == 1);
    QTRY_VERIFY(!topLevelShown<WaitDialog>());
    QTRY_VERIFY(child<QPushButton>(*session.dashboard, "bnSave")->isEnabled());
}

QList<QByteArray> TestConfigDevice::playSave(Session &session, int lines)
{
    QList<QByteArray> writes;
    for (int line = 0; line < lines; ++line) {
        QByteArray got = session.fixture.readUntilEndsWith("\r\n");
        // Nothing more until the badge answers.
        got += session.fixture.pty.drain(150);
        writes << got;
        session.fixture.pty.write("OK\r\n");
    }
    return writes;
}

void TestConfigDevice::readBackOverTheWire()
{
    auto session = open(Administrator);
    QVERIFY(session);
    ConfigDashboard &dashboard = *session->dashboard;
    const QString portName = session->fixture.link->portName();
    QVERIFY(!portName.isEmpty());
    QCOMPARE(child<QLineEdit>(dashboard, "edComPortName")->text(), portName);
    QCOMPARE(child<QSpinBox>(dashboard, "sbMaxDist")->value(), 2000);
    QCOMPARE(child<QLineEdit>(dashboard, "edSystemID")->text(), QStringLiteral("0X5678"));
    QCOMPARE(child<QLineEdit>(dashboard, "edAppKey")->text(), QLatin1String(appKey));
    QVERIFY(LogCapture::texts().contains(QStringLiteral("System COM port name:  \"%1\"").arg(portName)));
    flushLog(); // the lines of this event-loop turn
    QFile log(QStringLiteral("log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("Writing finished"));

    QCOMPARE(readDump(), Fixtures::configDump(portName));

    // The clock then takes the time field over.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QTRY_VERIFY_WITH_TIMEOUT(child<QDateTimeEdit>(dashboard, "edSystemTime")->dateTime() >= before, 5000);
}

void TestConfigDevice::loadAsksAgain()
{
    auto session = open(EndUser);
    QVERIFY(session);
    child<QPushButton>(*session->dashboard, "bnDump")->click();
    QCOMPARE(session->fixture.readUntilEndsWith("CONFIG?\r\n"), QByteArray("CONFIG?\r\n"));
    QVERIFY(topLevelShown<WaitDialog>());
    answerConfig(*session);
}

void TestConfigDevice::save_data()
{
    QTest::addColumn<AccessMode>("mode");
    QTest::addColumn<int>("maxDist"); // set by the user before saving, 0 for untouched
    QTest::addColumn<QByteArray>("expected");

    // Hidden or disabled widgets still contribute what the read-back put
    // there; MEAS:MAXDIST 5000 does not fit its field and stays unwritten
    // until the user sets it, and so does the buzzer's "2".
    const QByteArray readBack = "PERIPH:MOTOR 1\r\n"
                                "LORA:ENABLE 1\r\n"
                                "BIST:ENABLE 1\r\n"
                                "LORA:LINKCHECK 1\r\n"
                                "MEAS:PERIOD 900\r\n"
                                "MEAS:MAXTIME 60\r\n"
                                "MEAS:TIMEOUT 30\r\n";
    QTest::newRow("Administrator") << Administrator << 0 << readBack;
    QTest::newRow("Super user") << SuperUser << 0 << readBack;
    QTest::newRow("End User") << EndUser << 0 << readBack;
    QTest::newRow("edited") << Administrator << 150
                            << QByteArray(readBack).replace("MEAS:MAXTIME",
                                                            "MEAS:MAXDIST 150\r\nMEAS:MAXTIME");
}

void TestConfigDevice::save()
{
    QFETCH(AccessMode, mode);
    QFETCH(int, maxDist);
    QFETCH(QByteArray, expected);

    auto session = open(mode);
    QVERIFY(session);
    if (maxDist)
        child<QSpinBox>(*session->dashboard, "sbMaxDist")->setValue(maxDist);

    BoxAnswerer boxes;
    const QDateTime before = QDateTime::currentDateTime();
    child<QPushButton>(*session->dashboard, "bnSave")->click();
    const QDateTime after = QDateTime::currentDateTime();
    // Nothing is told before the badge has answered.
    QVERIFY(boxes.texts.isEmpty());

    QList<QByteArray> lines;
    for (const QByteArray &line : expected.split('\n')) {
        if (!line.isEmpty())
            lines << line + '\n';
    }
    const QList<QByteArray> writes = playSave(*session, lines.size() + 2);
    QCOMPARE(writes.size(), lines.size() + 2);
    const QString timeLine = QString::fromLatin1(writes.at(lines.size()));
    lines << writes.at(lines.size()) << "CONFIG:SAVE\r\n";
    QCOMPARE(writes, lines);
    QTRY_COMPARE(boxes.texts, QStringList{"Done"});
    QCOMPARE(boxes.titles, QStringList{"Configuration dashboard "});
    // Then the form is read back from the badge.
    QCOMPARE(session->fixture.readUntilEndsWith("CONFIG?\r\n"), QByteArray("CONFIG?\r\n"));
    answerConfig(*session);

    QVERIFY2(
        QRegularExpression(QStringLiteral("^SYSTEM:TIME \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\r\\n$"))
            .match(timeLine)
            .hasMatch(),
        qPrintable(timeLine));
    const QDateTime sent = QDateTime::fromString(timeLine.mid(12, 19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    QVERIFY(sent >= before.addMSecs(-before.time().msec()) && sent <= after);
}

void TestConfigDevice::nothingReadNothingWritten()
{
    // The badge never answered "CONFIG?": Save stays off, and pressing it
    // writes nothing and says nothing.
    auto session = open(SuperUser, false);
    QVERIFY(session);
    auto *save = child<QPushButton>(*session->dashboard, "bnSave");
    QVERIFY(!save->isEnabled());
    BoxAnswerer boxes;
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(session->fixture.pty.drain(300).isEmpty());
    QVERIFY(boxes.texts.isEmpty());
}

void TestConfigDevice::rejectedLineIsRepeated()
{
    auto session = open(Administrator);
    QVERIFY(session);
    BoxAnswerer boxes;
    child<QPushButton>(*session->dashboard, "bnSave")->click();
    LinkFixture &badge = session->fixture;
    // The buzzer's "2" is not written back: the save starts with the motor.
    QCOMPARE(badge.readUntilEndsWith("\r\n"), QByteArray("PERIPH:MOTOR 1\r\n"));
    badge.pty.write("OK\r\n");
    QCOMPARE(badge.readUntilEndsWith("\r\n"), QByteArray("LORA:ENABLE 1\r\n"));
    badge.pty.write("!CMD ERRER\n");
    QCOMPARE(badge.readUntilEndsWith("\r\n"), QByteArray("LORA:ENABLE 1\r\n"));
    badge.pty.write("OK\r\n");
    QCOMPARE(badge.readUntilEndsWith("\r\n"), QByteArray("BIST:ENABLE 1\r\n"));
    QVERIFY(boxes.texts.isEmpty());
}

void TestConfigDevice::savedDisplayModeReachesNextReadBackAndExport()
{
    auto session = open(Administrator);
    QVERIFY(session);
    ConfigDashboard &dashboard = *session->dashboard;
    auto *hex = child<QCheckBox>(dashboard, "cbHex");
    auto *id = child<QLineEdit>(dashboard, "edSystemID");
    // Never saved: the export writes hexadecimal tag ids.
    QVERIFY(!UserPreferences().decimalIds());

    // Checked without saving: the next read-back puts it back.
    hex->setChecked(true);
    child<QPushButton>(dashboard, "bnDump")->click();
    session->fixture.readUntilEndsWith("CONFIG?\r\n");
    answerConfig(*session);
    QVERIFY(!hex->isChecked());
    QCOMPARE(id->text(), QStringLiteral("0X5678"));

    hex->setChecked(true);
    {
        BoxAnswerer boxes;
        child<QPushButton>(dashboard, "bnSave")->click();
        QCOMPARE(playSave(*session, 9).size(), 9);
        // Stored only once the badge saved.
        QVERIFY(!QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
                     .contains(QStringLiteral("checkstate")));
        QTRY_COMPARE(boxes.texts, QStringList{"Done"});
    }
    QCOMPARE(QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
                 .value(QStringLiteral("checkstate")),
             QVariant(true));
    session->fixture.readUntilEndsWith("CONFIG?\r\n");
    answerConfig(*session);

    hex->setChecked(false);
    child<QPushButton>(dashboard, "bnDump")->click();
    session->fixture.readUntilEndsWith("CONFIG?\r\n");
    answerConfig(*session);
    QVERIFY(hex->isChecked());
    QCOMPARE(id->text(), QStringLiteral("22136"));
    QCOMPARE(child<QLineEdit>(dashboard, "edCompanyCode")->text(), QStringLiteral("4660"));

    // The export reads the stored mode: decimal tag ids from now on.
    QVERIFY(UserPreferences().decimalIds());
}

void TestConfigDevice::deviceNotConnected()
{
    // A link whose port never opened: nothing is asked, sent or waited for,
    // and the dashboard says so as it opens.
    LinkFixture unopened;
    BoxAnswerer boxes;
    ConfigDashboard dashboard(nullptr, *unopened.link, Administrator);
    dashboard.show();
    QTRY_COMPARE(boxes.texts, QStringList{"Device not connected"});
    QCOMPARE(boxes.titles.first(), QStringLiteral("Configuration dashboard "));
    QVERIFY(!topLevelShown<WaitDialog>());
    child<QCheckBox>(dashboard, "cbHex")->setChecked(true);

    QVERIFY(!child<QPushButton>(dashboard, "bnSave")->isEnabled());
    child<QPushButton>(dashboard, "bnDump")->click();
    QTRY_COMPARE(boxes.texts, (QStringList{"Device not connected", "Device not connected"}));
    QVERIFY(!topLevelShown<WaitDialog>());
    QVERIFY(unopened.pty.drain(200).isEmpty());
    QVERIFY(!QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
                 .contains(QStringLiteral("checkstate")));
    flushLog(); // the lines of this event-loop turn
    QFile log(QStringLiteral("log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count("Load refused:  \"Device not connected\""), 2);

    // Unlocked, then the badge is unplugged: the save is refused as well,
    // and the display mode is not stored.
    auto session = open(Administrator);
    QVERIFY(session);
    session->fixture.pty.hangUp();
    QTRY_VERIFY(!session->fixture.link->isOpen());
    child<QCheckBox>(*session->dashboard, "cbHex")->setChecked(true);
    child<QPushButton>(*session->dashboard, "bnSave")->click();
    QTRY_COMPARE(boxes.texts.last(), QStringLiteral("Device not connected"));
    QCOMPARE(boxes.texts.size(), 3);
    QVERIFY(!QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
                 .contains(QStringLiteral("checkstate")));
    flushLog();
    QVERIFY(log.seek(0));
    QVERIFY(log.readAll().contains("Save refused:  \"Device not connected\""));
}

void TestConfigDevice::unansweredRequest()
{
    LinkFixture badge;
    QVERIFY(badge.unlock());
    badge.link->setInactivityTimeout(300);
    BoxAnswerer boxes;
    ConfigDashboard dashboard(nullptr, *badge.link, Administrator);
    dashboard.show();
    QTRY_VERIFY(topLevelShown<WaitDialog>());
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts, QStringList{"The badge did not answer."}, 10000);
    QCOMPARE(boxes.titles, QStringList{"Configuration dashboard "});
    QVERIFY(!topLevelShown<WaitDialog>());
    // Nothing was read, so nothing can be saved.
    QVERIFY(!child<QPushButton>(dashboard, "bnSave")->isEnabled());
    QVERIFY(child<QPushButton>(dashboard, "bnDump")->isEnabled());
}

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QApplication app(argc, argv);
    TestConfigDevice test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configdevice.moc"

// Save: the set lines the form gives under each access mode, written one
// by one as the badge accepts them, then CONFIG:SAVE and a read-back; a
// refused line tried again; nothing written when nothing was read or the
// badge went away; the INT/HEX display mode stored only by a save that
// succeeded. The test plays the badge on a pseudo-terminal, byte for byte.
#include "dashboardfixture.h"

#include "base/logging.h"
#include "base/userpreferences.h"
#include "logcapture.h"
#include "modal.h"
#include "ui/waitdialog.h"

#include <QtTest>
#include <QtWidgets>

class TestDashboardSave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void save_data();
    void save();
    void rejectedLineIsRepeated();
    void nothingReadNothingWritten();
    void saveAfterHangUp();
    void savedDisplayModeReachesNextReadBackAndExport();
    void valueNotKeptIsTold();
};

void TestDashboardSave::initTestCase()
{
    openLogFile(QStringLiteral("./log.txt"));
    // Into ./log.txt as the program writes it, and kept for the test.
    LogCapture::install(LogCapture::Forward::ToProgramLog);
}

void TestDashboardSave::init()
{
    LogCapture::clear();
    QFile::remove(QStringLiteral("congif_dump.txt"));
    QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log")).clear();
}

void TestDashboardSave::cleanup()
{
    checkKeyNotInProgramLog();
}

void TestDashboardSave::save_data()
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

void TestDashboardSave::save()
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
    // "Done" once the badge reads back what was written.
    QCOMPARE(session->fixture.readUntilEndsWith("CONFIG?\r\n"), QByteArray("CONFIG?\r\n"));
    QVERIFY(boxes.texts.isEmpty());
    answerConfig(*session, replyBytes(maxDist ? replyWith("MEAS:MAXDIST",
                                                          QStringLiteral("MEAS:MAXDIST %1\r").arg(maxDist))
                                              : fullReply()));
    QTRY_COMPARE(boxes.texts, QStringList{"Done"});
    QCOMPARE(boxes.titles, QStringList{"Configuration dashboard "});

    QVERIFY2(
        QRegularExpression(QStringLiteral("^SYSTEM:TIME \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\r\\n$"))
            .match(timeLine)
            .hasMatch(),
        qPrintable(timeLine));
    const QDateTime sent = QDateTime::fromString(timeLine.mid(12, 19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    QVERIFY(sent >= before.addMSecs(-before.time().msec()) && sent <= after);
}

void TestDashboardSave::rejectedLineIsRepeated()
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

void TestDashboardSave::nothingReadNothingWritten()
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

// Unlocked, then the badge is unplugged: the save is refused, and the
// display mode is not stored.
void TestDashboardSave::saveAfterHangUp()
{
    BoxAnswerer boxes;
    auto session = open(Administrator);
    QVERIFY(session);
    session->fixture.pty.hangUp();
    QTRY_VERIFY(!session->fixture.link->isOpen());
    child<QCheckBox>(*session->dashboard, "cbHex")->setChecked(true);
    child<QPushButton>(*session->dashboard, "bnSave")->click();
    QTRY_COMPARE(boxes.texts, QStringList{"Device not connected"});
    QVERIFY(!QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
                 .contains(QStringLiteral("checkstate")));
    flushLog(); // the lines of this event-loop turn
    QFile log(QStringLiteral("log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("Save refused:  \"Device not connected\""));
}

void TestDashboardSave::savedDisplayModeReachesNextReadBackAndExport()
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
        session->fixture.readUntilEndsWith("CONFIG?\r\n");
        // Stored only once the badge saved and read back what was written.
        QVERIFY(!QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
                     .contains(QStringLiteral("checkstate")));
        answerConfig(*session);
        QTRY_COMPARE(boxes.texts, QStringList{"Done"});
    }
    QCOMPARE(QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
                 .value(QStringLiteral("checkstate")),
             QVariant(true));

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

void TestDashboardSave::valueNotKeptIsTold()
{
    // The badge answers every line OK but keeps its own value: no "Done",
    // the form shows what it holds, and the display mode is not stored.
    auto session = open(Administrator);
    QVERIFY(session);
    child<QSpinBox>(*session->dashboard, "sbMaxDist")->setValue(150);
    child<QCheckBox>(*session->dashboard, "cbHex")->setChecked(true);
    BoxAnswerer boxes;
    child<QPushButton>(*session->dashboard, "bnSave")->click();
    QCOMPARE(playSave(*session, 10).size(), 10);
    QCOMPARE(session->fixture.readUntilEndsWith("CONFIG?\r\n"), QByteArray("CONFIG?\r\n"));
    answerConfig(*session, replyBytes(replyWith("MEAS:MAXDIST", QStringLiteral("MEAS:MAXDIST 200\r"))));
    QTRY_COMPARE(boxes.texts, QStringList{"MEAS:MAXDIST reads 200 after the save, not 150"});
    QTRY_COMPARE(child<QSpinBox>(*session->dashboard, "sbMaxDist")->value(), 200);
    QVERIFY(!QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
                 .contains(QStringLiteral("checkstate")));
    QVERIFY(child<QPushButton>(*session->dashboard, "bnSave")->isEnabled());
}

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QApplication app(argc, argv);
    TestDashboardSave test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboardsave.moc"

// Load: the badge's CONFIG? reply read back into the form and written to
// the dump file, and a Load that cannot be done. Most cases give the reply
// as lines to the virtual badge's responder played in the test; those that
// check the bytes on the wire, the clock and ./log.txt write the badge's
// side on a pseudo-terminal themselves.
#include "dashboardfixture.h"
#include "fakebadge.h"

#include "base/logging.h"
#include "logcapture.h"
#include "modal.h"
#include "ui/waitdialog.h"

#include <QtTest>
#include <QtWidgets>

// Drives the configuration dashboard as a user would and compares its fields, marks, log lines and
// dump file with what a known badge reply should give. Cases built on make() and readBack() hand a
// list of reply lines to one badge set up once in initTestCase(); the others open their own
// LinkFixture or session and watch the bytes and the message boxes. The stored settings, the dump
// file and the captured log are shared by all the cases, so init() clears them before each one.
// The program log ./log.txt is opened once and keeps growing over the run, which matters to a test
// that counts its lines.
class TestDashboardLoad
    : public QObject
    , private BadgeResponder
{
    Q_OBJECT

public:
    explicit TestDashboardLoad(TestEnvironment *env)
        : env(env)
    {}

private slots:
    // QtTest calls this once before the first test, and init() and cleanup() around each test
    // function and each data row. The tests themselves run in the order they are declared here.
    void initTestCase();
    void init();
    void cleanup();

    void fullReadBack();
    void readBackOverTheWire();
    // QtTest pairs this with readBackEdgeCases() by the _data suffix, so the two have to be
    // renamed together.
    void readBackEdgeCases_data();
    void readBackEdgeCases();
    void missingKeysLeaveWidgets();
    void secondReadBackReplacesFirst();
    void storedDisplayModeWinsAtReadBack();
    void unwritableDumpFile();

    void loadAsksAgain();
    void loadWhenNotConnected();
    void unansweredRequest();

private:
    // Borrowed from main(), which declares it before this object, so it outlives the tests.
    TestEnvironment *env;
};

void TestDashboardLoad::initTestCase()
{
    setUpBadge(env);
    // A relative path: the tests read the same file back as log.txt, so the working directory must
    // not change during the run.
    openLogFile(QStringLiteral("./log.txt"));
    // Into ./log.txt as the program writes it, and kept for the test; after
    // QtTest has installed its own.
    LogCapture::install(LogCapture::Forward::ToProgramLog);
}

void TestDashboardLoad::init()
{
    // Each test looks only at messages logged since this point; without it a "Writing finished"
    // from an earlier test would still be found by the ones that check for its absence.
    LogCapture::clear();
    QFile::remove(QStringLiteral("congif_dump.txt"));
    // One test stores "checkstate" here, and it decides how the next read-back shows the ids. Left
    // in place, it would turn 0X5678 into 22136 in the tests that follow.
    QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log")).clear();
    resetBadge();
}

void TestDashboardLoad::cleanup()
{
    QToolTip::hideText();
    // A tip can stay up for a moment after hideText(), so wait for it to go instead of letting it
    // reach into the next test.
    QTRY_VERIFY(!QToolTip::isVisible());
    checkNoKeyLeaked();
    checkKeyNotInProgramLog();
}

// The widest case: one complete reply is followed into the widgets, the marks on values that do
// not fit, the log and the dump file. Two values in the reply are bad on purpose, "2" for the
// buzzer and 5000 for the distance.
void TestDashboardLoad::fullReadBack()
{
    auto dashboard = make();
    readBack(*dashboard, fullReply());

    auto text = [&](const char *name) { return child<QLineEdit>(*dashboard, name)->text(); };
    auto checked = [&](const char *name) { return child<QCheckBox>(*dashboard, name)->isChecked(); };
    auto value = [&](const char *name) { return child<QSpinBox>(*dashboard, name)->value(); };

    QCOMPARE(text("edSystemFW"), QStringLiteral("2.1 beta"));
    QCOMPARE(text("edSensorFW"), QStringLiteral("1.4.2"));
    // The badge's time, until the dashboard's clock ticks on from the
    // computer's.
    const QDateTime shownTime = child<QDateTimeEdit>(*dashboard, "edSystemTime")->dateTime();
    // The clock may or may not have ticked between the read-back and this line, so either the
    // badge's time or one within two seconds of now is accepted.
    QVERIFY2(shownTime == QDateTime(QDate(2021, 3, 4), QTime(10, 15, 2)) ||
                 qAbs(shownTime.secsTo(QDateTime::currentDateTime())) <= 2,
             qPrintable(shownTime.toString(Qt::ISODate)));
    QCOMPARE(text("edSystemSerial"), QStringLiteral("KT-000123"));
    // Both ids come from the one tag number 305419896, which is 0x12345678: the low 16 bits,
    // 0x5678 (22136), are the system id and the high 16 bits, 0x1234 (4660), the company code.
    QCOMPARE(text("edSystemID"), QStringLiteral("0X5678"));
    QCOMPARE(text("edCompanyCode"), QStringLiteral("0x1234"));
    // With no stored mode the box is off, and off means hexadecimal: the two ids above are in hex
    // while it is unchecked, and turn decimal when it is checked.
    QVERIFY(!checked("cbHex"));
    // The port name is not part of the badge's reply; it comes from the link and can differ from
    // run to run.
    QCOMPARE(text("edComPortName"), link->portName());
    QVERIFY(!checked("cbBuzzer")); // "2" is not on
    QVERIFY(checked("cbMotor"));
    QVERIFY(checked("cbLoRa"));
    QVERIFY(checked("cbBist"));
    QCOMPARE(text("edAppeui"), QStringLiteral("70B3D57ED0001234"));
    QCOMPARE(text("edDeveui"), QStringLiteral("0004A30B001C0530"));
    QCOMPARE(text("edAppKey"), QLatin1String(appKey));
    // QLineEdit::setText() leaves the cursor at the end, which scrolls a long text so that its
    // start is cut off; the dashboard has to move it back to 0.
    for (const char *name : {"edSystemFW", "edSystemSerial", "edAppeui", "edAppKey"}) // their starts show
        QCOMPARE(child<QLineEdit>(*dashboard, name)->cursorPosition(), 0);
    QVERIFY(checked("cbLinkCheck"));
    QCOMPARE(value("spPeriod"), 900);
    QCOMPARE(value("sbMaxDist"), 2000); // 5000 clamped
    QCOMPARE(value("sbMaxTime"), 60);
    QCOMPARE(value("sbTimeout"), 30);

    // What the fields cannot show as the badge sent it is marked, with the
    // badge's own text; everything else is plain and enabled.
    QCOMPARE(child<QWidget>(*dashboard, "cbBuzzer")->toolTip(),
             QStringLiteral("The badge reported \"2\" for PERIPH:BUZZER, which is neither 0 nor 1. It is "
                            "written back only if you change this field."));
    QCOMPARE(child<QWidget>(*dashboard, "sbMaxDist")->toolTip(),
             QStringLiteral("The badge reported \"5000\" for MEAS:MAXDIST; this field takes 1 to 2000. It is "
                            "written back only if you change this field."));
    for (const char *name : {"cbBuzzer", "sbMaxDist"})
        QVERIFY2(!child<QWidget>(*dashboard, name)->styleSheet().isEmpty(), name);
    // A sweep over every widget, so that a mark on an unexpected field is caught too. Widgets
    // whose window is not the dashboard belong to some other top-level window and are passed over.
    for (QWidget *widget : dashboard->findChildren<QWidget *>()) {
        const QString name = widget->objectName();
        if (name == QLatin1String("cbBuzzer") || name == QLatin1String("sbMaxDist") ||
            widget->window() != dashboard.get())
            continue;
        QVERIFY2(widget->toolTip().isEmpty() && widget->styleSheet().isEmpty(), qPrintable(name));
        if (widget->parentWidget() == child<QWidget>(*dashboard, "grLoRa"))
            continue; // follows LoRa
        if (qobject_cast<QLineEdit *>(widget) || qobject_cast<QAbstractButton *>(widget) ||
            qobject_cast<QAbstractSpinBox *>(widget))
            QVERIFY2(widget->isEnabled(), qPrintable(name));
    }
    QVERIFY(child<QPushButton>(*dashboard, "bnSave")->isEnabled());
    // Changed by the user, the value is the user's and plain again.
    child<QSpinBox>(*dashboard, "sbMaxDist")->setValue(1500);
    // An edit clears the mark of the edited field alone; the buzzer, not touched, must keep its
    // own.
    QVERIFY(child<QWidget>(*dashboard, "sbMaxDist")->toolTip().isEmpty());
    QVERIFY(child<QWidget>(*dashboard, "sbMaxDist")->styleSheet().isEmpty());
    QVERIFY(!child<QWidget>(*dashboard, "cbBuzzer")->toolTip().isEmpty());

    // The dashboard's lines, among the link's.
    const QStringList expectedLog{
        R"(System FW Version:  "2.1 beta")",
        R"(Sensor FW Version:  "1.4.2")",
        R"(System date and time:  "2021-03-04T10:15:02")",
        R"(System serial ID:  "KT-000123")",
        R"(System ID:  "305419896")",
        R"(System Unique ID:  22136)",
        R"(Company code:  4660)",
        R"(System ID in hex:  "0x12345678")",
        R"(System Unique ID in hex:  "0X5678")",
        R"(Company code in hex:  "0x1234")",
        QStringLiteral("System COM port name:  \"%1\"").arg(link->portName()),
        R"(Busser:  "2")",
        R"(Motor:  "1")",
        R"(LoRa:  "1")",
        R"(Bist:  "1")",
        R"(APPEUI:  "70B3D57ED0001234")",
        R"(DEVEUI:  "0004A30B001C0530")",
        R"(link check:  "1")",
        R"(Period:  "900")",
        R"(Max dist:  "5000")",
        R"(Max time:  "60")",
        R"(Timeout time:  "30")",
        R"(Writing finished)",
    };
    // The expected lines must form one unbroken run: link messages before or after it do not
    // matter, but an extra line inside it fails. As the list goes straight from DEVEUI to link
    // check, a line giving the application key there would be caught. The distance is logged as
    // sent, 5000, not as the clamped 2000.
    const QStringList log = LogCapture::texts();
    const int first = log.indexOf(expectedLog.first());
    QVERIFY(first >= 0);
    QCOMPARE(log.mid(first, expectedLog.size()), expectedLog);

    QCOMPARE(readDump(), Fixtures::configDump(link->portName()));
}

// The same reply as raw bytes through a real serial session. By the time open() returns a session,
// the dashboard has asked for the configuration and been answered, so the fields can be compared
// at once.
void TestDashboardLoad::readBackOverTheWire()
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
    // The badge's own time is in 2021, so only the computer's clock can satisfy this. The second
    // taken off above allows for a time cut to whole seconds, which can lie up to 999 ms behind
    // the moment it was read.
    QTRY_VERIFY_WITH_TIMEOUT(child<QDateTimeEdit>(dashboard, "edSystemTime")->dateTime() >= before, 5000);
}

void TestDashboardLoad::readBackEdgeCases_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QVariant>("shown"); // widget state after the read-back
    QTest::addColumn<QByteArray>("dumpLine");
    QTest::addColumn<QString>("toolTip"); // of the widget: the badge's text when the field cannot show it

    // Builds the tip for a number outside its range. The value and the key go in through one arg()
    // call, so a percent sign in the value would not be taken for a place marker. An empty value
    // for MEAS:PERIOD gives: reported "" and takes 0 to 10000.
    auto number = [](const char *value, const char *key, int low, int high) {
        return QStringLiteral(
                   "The badge reported \"%1\" for %2; this field takes %3 to %4. It is written back "
                   "only if you change this field.")
            .arg(QLatin1String(value), QLatin1String(key))
            .arg(low)
            .arg(high);
    };
    // Which text is a key's value and what fits a field is tst_configkeys';
    // here how the dashboard shows a value it cannot hold: an empty one.
    QTest::newRow("period after two blanks")
        << "MEAS:PERIOD"
        << "MEAS:PERIOD  900"
        << "spPeriod" << QVariant(0) << QByteArray("Period: ") << number("", "MEAS:PERIOD", 0, 10000);
    // A badge's text is shown as text: markup in it is not rendered.
    QTest::newRow("markup in a value")
        << "PERIPH:BUZZER"
        << "PERIPH:BUZZER <b>1</b>"
        << "cbBuzzer" << QVariant(false) << QByteArray("Buzzer: <b>1</b>")
        << QStringLiteral("<p>The badge reported \"&lt;b&gt;1&lt;/b&gt;\" for PERIPH:BUZZER, which is "
                          "neither 0 nor 1. It is written back only if you change this field.</p>");
}

// Runs once per row: the row's line takes the place of the key's usual one in an otherwise full
// reply, then the widget, its dump line, its tip and its enabled state are compared.
void TestDashboardLoad::readBackEdgeCases()
{
    QFETCH(QString, key);
    QFETCH(QString, line);
    QFETCH(QString, widget);
    QFETCH(QVariant, shown);
    QFETCH(QByteArray, dumpLine);
    QFETCH(QString, toolTip);

    auto dashboard = make();
    // Start from the opposite state so that "left alone" cannot pass.
    child<QCheckBox>(*dashboard, "cbBuzzer")->setChecked(!shown.toBool());
    // Both rows expect 0 or false, so the boxes start checked and the period starts at 77, a value
    // no row expects.
    child<QCheckBox>(*dashboard, "cbLoRa")->setChecked(!shown.toBool());
    child<QSpinBox>(*dashboard, "spPeriod")->setValue(77);

    // A null replacement takes the key's line out of the reply, so the line added next is the only
    // one for that key. Splitting it at CR LF lets a row supply several lines.
    QStringList reply = replyWith(key, QString());
    reply.append(line.split(QStringLiteral("\r\n")));
    readBack(*dashboard, reply);

    QWidget *target = child<QWidget>(*dashboard, qPrintable(widget));
    if (auto *box = qobject_cast<QCheckBox *>(target))
        QCOMPARE(box->isChecked(), shown.toBool());
    else if (auto *spin = qobject_cast<QSpinBox *>(target))
        QCOMPARE(spin->value(), shown.toInt());
    else
        QCOMPARE(qobject_cast<QLineEdit *>(target)->text(), shown.toString());
    // Lines in the dump end in CR LF, so splitting at the line feed leaves a CR on each of them
    // except the last, "Timeout time", which has no line end.
    QVERIFY2(readDump().split('\n').contains(dumpLine + (dumpLine.startsWith("Timeout") ? "" : "\r")),
             readDump().constData());
    QCOMPARE(target->toolTip(), toolTip);
    // Only a key absent from the reply turns its field off. A value that does not fit leaves the
    // field on, so that the user can replace it.
    QCOMPARE(target->isEnabled(), !toolTip.startsWith(QLatin1String("The badge did not report")));
    // The style sheet marks a field that is on but holds an unfit value; a plain field and one
    // that is off have none.
    QCOMPARE(target->styleSheet().isEmpty(), toolTip.isEmpty() || !target->isEnabled());
}

// Reads a full reply, then a partial one, a full one again and an empty one into the same
// dashboard, so that each step shows what the one before left behind.
void TestDashboardLoad::missingKeysLeaveWidgets()
{
    auto dashboard = make();
    readBack(*dashboard, fullReply());
    QStringList partial = replyWith(QStringLiteral("MEAS:TIMEOUT"), QString());
    // Index 2 is the time line; the lines on either side of it are kept.
    partial = QStringList(partial.mid(0, 2)) + partial.mid(3); // no SYSTEM:TIME
    partial.removeAll(QStringLiteral("SENSOR:TAGID 305419896\r"));
    partial.replaceInStrings(QStringLiteral("SYSTEM:FWVS  2.1 beta\r"),
                             QStringLiteral("SYSTEM:FWVS 3.0")); // no pair
    partial.replaceInStrings(QStringLiteral("PERIPH:MOTOR 1\r"), QStringLiteral("PERIPH:MOTOR"));
    QCOMPARE(partial.size(), 14);
    readBack(*dashboard, partial);

    QCOMPARE(child<QLineEdit>(*dashboard, "edSystemFW")->text(), QStringLiteral("2.1 beta"));
    QVERIFY(child<QCheckBox>(*dashboard, "cbMotor")->isChecked());
    QCOMPARE(child<QSpinBox>(*dashboard, "sbTimeout")->value(), 30);
    QCOMPARE(child<QLineEdit>(*dashboard, "edSystemID")->text(), QStringLiteral("0X5678"));

    const QList<QByteArray> lines = readDump().split('\n');
    // The last line has no line feed, so 22 lines split into exactly 22 pieces; a final line feed
    // would make it 23.
    QCOMPARE(lines.size(), 22);
    QCOMPARE(lines[0], QByteArray("System FW: \r"));
    QCOMPARE(lines[2], QByteArray("System time: \r"));
    // The fields keep their old values but the dump does not: it records only what this reply
    // held, so a key not reported leaves its label with nothing after it. The one missing tag
    // number empties this line and the company line.
    QCOMPARE(lines[4], QByteArray("SystemID in hexdecimal: \r"));
    QCOMPARE(lines[8], QByteArray("Company ID: \r"));
    QCOMPARE(lines[11], QByteArray("Motor: \r"));
    QCOMPARE(lines[21], QByteArray("Timeout time: "));

    // Left as they were, but off, and saying why.
    const QList<QPair<const char *, const char *>> unreported{
        {"edSystemFW", "SYSTEM:FWVS"},     {"edSystemTime", "SYSTEM:TIME"}, {"edSystemID", "SENSOR:TAGID"},
        {"edCompanyCode", "SENSOR:TAGID"}, {"cbMotor", "PERIPH:MOTOR"},     {"sbTimeout", "MEAS:TIMEOUT"}};
    for (const auto &field : unreported) {
        QWidget *widget = child<QWidget>(*dashboard, field.first);
        QVERIFY2(!widget->isEnabled(), field.first);
        QCOMPARE(widget->toolTip(),
                 QStringLiteral("The badge did not report %1.").arg(QLatin1String(field.second)));
    }
    QVERIFY(child<QWidget>(*dashboard, "cbBuzzer")->isEnabled());
    QVERIFY(child<QPushButton>(*dashboard, "bnSave")->isEnabled());

    // Reported again: on again.
    readBack(*dashboard, fullReply());
    // Being off must not stick: a key that is reported again turns its field on and removes the
    // tip.
    for (const auto &field : unreported) {
        QWidget *widget = child<QWidget>(*dashboard, field.first);
        QVERIFY2(widget->isEnabled() && widget->toolTip().isEmpty(), field.first);
    }

    // Nothing at all: every widget stays, the file still has its 22 lines,
    // and there is nothing to save.
    readBack(*dashboard, QStringList{});
    // 900 is still the value from the full reply before; an empty reply must not reset it to 0.
    QCOMPARE(child<QSpinBox>(*dashboard, "spPeriod")->value(), 900);
    QCOMPARE(readDump().split('\n').size(), 22);
    QVERIFY(!child<QWidget>(*dashboard, "spPeriod")->isEnabled());
    QVERIFY(!child<QPushButton>(*dashboard, "bnSave")->isEnabled());
}

void TestDashboardLoad::secondReadBackReplacesFirst()
{
    auto dashboard = make();
    readBack(*dashboard, fullReply());
    const QByteArray first = readDump();
    readBack(*dashboard, replyWith(QStringLiteral("SYSTEM:SERIALID"), QStringLiteral("SYSTEM:SERIALID B\r")));
    const QByteArray dump = readDump();
    // The size shows that the file is replaced as a whole: appending would make it larger, and
    // writing over the old text without cutting it would leave the size as it was. Nine characters
    // became one, hence 8.
    QCOMPARE(dump.size(), first.size() - 8); // "KT-000123" became "B"
    QVERIFY(dump.contains("System serial ID: B\r\n"));
    QVERIFY(!dump.contains("KT-000123"));
}

void TestDashboardLoad::storedDisplayModeWinsAtReadBack()
{
    // The mode is stored after the dashboard is made, so this passes only if the setting is read
    // at the read-back and not just at construction.
    auto dashboard = make();
    QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
        .setValue(QStringLiteral("checkstate"), true);
    readBack(*dashboard, fullReply());
    auto *hex = child<QCheckBox>(*dashboard, "cbHex");
    QVERIFY(hex->isChecked());
    QCOMPARE(child<QLineEdit>(*dashboard, "edSystemID")->text(), QStringLiteral("22136"));
    QCOMPARE(child<QLineEdit>(*dashboard, "edCompanyCode")->text(), QStringLiteral("4660"));

    // Unchecked by the user without saving: the next read-back restores it.
    hex->setChecked(false);
    readBack(*dashboard, fullReply());
    QVERIFY(hex->isChecked());
    QCOMPARE(child<QLineEdit>(*dashboard, "edSystemID")->text(), QStringLiteral("22136"));
    QVERIFY(readDump().contains("UniqueID: 22136\r\n"));
}

void TestDashboardLoad::unwritableDumpFile()
{
    // A directory with the dump's name makes the write fail whatever the user's rights are. init()
    // has removed any dump file, without which mkdir() would fail.
    QVERIFY(QDir().mkdir(QStringLiteral("congif_dump.txt")));
    auto dashboard = make();
    readBack(*dashboard, fullReply());
    // Removed before the checks, so that a failing one does not leave it for later tests;
    // QFile::remove() in init() does not take directories. rmdir() also succeeds only on an empty
    // directory, so nothing was written inside.
    QVERIFY(QDir().rmdir(QStringLiteral("congif_dump.txt")));
    QCOMPARE(child<QSpinBox>(*dashboard, "sbMaxTime")->value(), 60);
    QVERIFY(!LogCapture::texts().contains(QStringLiteral("Writing finished")));
    // The wildcard and the hidden entries are there to catch a temporary file named after the dump
    // that a failed write left behind.
    const QStringList leftovers =
        QDir().entryList(QStringList{"congif_dump*"}, QDir::AllEntries | QDir::Hidden);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(' ')));
}

// open() has already used up the first request, so the bytes read here can come only from the
// button. The wait dialog has to be up while the reply is outstanding.
void TestDashboardLoad::loadAsksAgain()
{
    auto session = open(EndUser);
    QVERIFY(session);
    child<QPushButton>(*session->dashboard, "bnDump")->click();
    QCOMPARE(session->fixture.readUntilEndsWith("CONFIG?\r\n"), QByteArray("CONFIG?\r\n"));
    QVERIFY(topLevelShown<WaitDialog>());
    answerConfig(*session);
}

void TestDashboardLoad::loadWhenNotConnected()
{
    // A link whose port never opened: nothing is asked, sent or waited for,
    // and the dashboard says so as it opens.
    LinkFixture unopened;
    // Has to exist before the dashboard, since the message box comes up as the dashboard opens and
    // needs someone to close it.
    BoxAnswerer boxes;
    ConfigDashboard dashboard(nullptr, *unopened.owner, Administrator);
    dashboard.show();
    QTRY_COMPARE(boxes.texts, QStringList{"Device not connected"});
    QCOMPARE(boxes.titles.first(), QStringLiteral("Configuration dashboard "));
    QVERIFY(!topLevelShown<WaitDialog>());
    // Changes the mode from its default, so that the check for "checkstate" below would notice if
    // a refused load stored it.
    child<QCheckBox>(dashboard, "cbHex")->setChecked(true);

    QVERIFY(!child<QPushButton>(dashboard, "bnSave")->isEnabled());
    child<QPushButton>(dashboard, "bnDump")->click();
    // One box from opening the dashboard and one from the button.
    QTRY_COMPARE(boxes.texts, (QStringList{"Device not connected", "Device not connected"}));
    QVERIFY(!topLevelShown<WaitDialog>());
    QVERIFY(unopened.pty.drain(200).isEmpty());
    QVERIFY(!QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
                 .contains(QStringLiteral("checkstate")));
    flushLog(); // the lines of this event-loop turn
    QFile log(QStringLiteral("log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // One line for each refusal. The file covers the whole run so far, so the count holds only
    // while no earlier test has a load refused for this reason.
    QCOMPARE(log.readAll().count("Load refused:  \"Device not connected\""), 2);
}

void TestDashboardLoad::unansweredRequest()
{
    // Gives up after 300 ms without an answer, to keep the test short; the 10 seconds allowed
    // below are only a ceiling for a slow machine.
    LinkFixture badge(timingWith(&::Session::Timing::inactivityMs, 300));
    // The link is open and unlocked before the dashboard is made, so the load is really sent and
    // fails for want of an answer, not because it was refused.
    QVERIFY(badge.unlock());
    BoxAnswerer boxes;
    ConfigDashboard dashboard(nullptr, *badge.owner, Administrator);
    dashboard.show();
    // No button has been pressed: the dashboard asks by itself when it opens.
    QTRY_VERIFY(topLevelShown<WaitDialog>());
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts, QStringList{"The badge did not answer."}, 10000);
    QCOMPARE(boxes.titles, QStringList{"Configuration dashboard "});
    QVERIFY(!topLevelShown<WaitDialog>());
    // Nothing was read, so nothing can be saved.
    QVERIFY(!child<QPushButton>(dashboard, "bnSave")->isEnabled());
    // Load stays on so that the user can try again.
    QVERIFY(child<QPushButton>(dashboard, "bnDump")->isEnabled());
}

int main(int argc, char *argv[])
{
    // Built before QApplication and, being declared first, destroyed last, after both the
    // application and the test object that points to it.
    TestEnvironment environment;
    QApplication app(argc, argv);
    TestDashboardLoad test(&environment);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboardload.moc"

/*
 * Checks the configuration dashboard's layout, access modes, tooltips and read-back against a
 * badge played by the test. One badge and one link serve the whole run: they are created at its
 * start, and before a test the canned reply and the holds are cleared and the link is brought to
 * ready. A test makes a dashboard, whose first read-back carries the badge's own settings, then
 * gives reply lines, presses Load and compares widgets, log and dump file. The user settings store
 * and the dump file outlive a dashboard, so both are emptied between tests. The clean-up after a
 * test looks for application keys in the log and the dump.
 */
#include "base/programsettings.h"
#include "config/configdashboard.h"
#include "fakebadge.h"
#include "fixtures.h"
#include "link/protocol.h"
#include "logcapture.h"
#include "modal.h"
#include "testenv.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <memory>

// Lets AccessMode travel in a QVariant, which the test data column in accessModes_data() needs.
Q_DECLARE_METATYPE(AccessMode)

namespace {

using Fixtures::appKey;

// A complete reply as the link delivers it: CR kept, line feed gone.
QStringList fullReply()
{
    return Fixtures::configReplyLines();
}

// The reply with the line of one key replaced, or removed when line is null.
QStringList replyWith(const QString &key, const QString &line)
{
    QStringList reply;
    for (const QString &existing : fullReply()) {
        // The blank makes the whole key match and not a longer key that begins the same. A
        // replacement takes the old line's place in the order; for a key the reply does not hold,
        // nothing is added.
        if (!existing.startsWith(key + QLatin1Char(' ')))
            reply << existing;
        else if (!line.isNull())
            reply << line;
    }
    return reply;
}

// An absent file and one that cannot be opened both give an empty array, so a caller that expects
// content has to check for the content itself. The path is relative to the current directory.
QByteArray readDump()
{
    QFile file(QStringLiteral("congif_dump.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Finds the tooltip's window by its class name, because QTipLabel is private to Qt and QToolTip
// tells the text and the visibility but not the position. Hidden labels are passed over; null
// means that no tip is showing.
QWidget *visibleTipLabel()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The badge's reply that the link delivers as these lines.
QByteArray replyBytes(const QStringList &lines)
{
    QByteArray bytes;
    // Only the line feed is added. Lines from fullReply() still carry their CR and go out as CR
    // LF, while a test line without one goes out with a bare line feed. An empty list gives just
    // the OK line, a reply that reports no key.
    for (const QString &line : lines)
        bytes += line.toUtf8() + '\n';
    return bytes + "OK\n";
}

} // namespace

// Dashboards on a link to a badge played in the test, which answers CONFIG?
// with the text each test gives.
class TestConfigDashboard : public QObject
{
    Q_OBJECT

public:
    explicit TestConfigDashboard(TestEnvironment *env)
        : env(env)
    {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dialogSettings();
    void gridCells_data();
    void gridCells();
    void formRows_data();
    void formRows();
    void widgetSettings();
    void initialState();

    void accessModes_data();
    void accessModes();
    void loraGroupFollowsCheckBox();
    void hexDecimalSwitch();

    void toolTipAfterPress_data();
    void toolTipAfterPress();
    void noToolTipFromArrows();
    void noToolTipWhenClosedFirst();

    void fullReadBack();
    void identifiersShowWhole();
    void readBackEdgeCases_data();
    void readBackEdgeCases();
    void missingKeysLeaveWidgets();
    void secondReadBackReplacesFirst();
    void storedDisplayModeWinsAtReadBack();
    void unwritableDumpFile();

private:
    // A dashboard whose first read-back, of the badge's own settings, is
    // over; or, with firstReadBackHeld, still waiting for the badge.
    std::unique_ptr<ConfigDashboard> make(AccessMode mode = Administrator, bool firstReadBackHeld = false);
    void finishFirstReadBack(ConfigDashboard &dashboard);
    // Load, answered with these lines.
    void readBack(ConfigDashboard &dashboard, const QStringList &reply);
    bool readBackOver(ConfigDashboard &dashboard);
    // Finds a child by type and object name. A missing one ends the whole process through
    // qFatal(), so callers use the result without a null check.
    template<class T> static T *child(ConfigDashboard &dashboard, const char *name)
    {
        T *found = dashboard.findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }

    // Borrowed from main(), where it is declared before the test object and so outlives it.
    TestEnvironment *env;
    // Declared before the link, so that members being destroyed in reverse order close the link
    // while the badge's end of the terminal still exists.
    std::unique_ptr<FakeBadge> badge;
    // Shared by the dashboards of all tests, which get it by reference, so it has to outlive each
    // of them.
    std::unique_ptr<Protocol> link;
};

std::unique_ptr<ConfigDashboard> TestConfigDashboard::make(AccessMode mode, bool firstReadBackHeld)
{
    // Set before the dashboard is built: construction sends CONFIG?, and the badge would otherwise
    // answer it at once.
    if (firstReadBackHeld)
        badge->hold = {"CONFIG?"};
    // Earlier tests have asked on the same badge, so only the increase counts. With 4 requests
    // before construction, the held case waits until the count is above 4.
    const int asked = badge->count("CONFIG?");
    auto dashboard = std::make_unique<ConfigDashboard>(nullptr, *link, mode);
    // A failure here fails the test; the checks that follow say what it left.
    if (firstReadBackHeld) {
        // qFail() is called directly because QVERIFY returns without a value, which a function
        // that returns a pointer cannot do. The dashboard is therefore handed back even after a
        // failure.
        if (!QTest::qWaitFor([&] { return badge->count("CONFIG?") > asked; }, 10000))
            QTest::qFail("the badge was not asked", __FILE__, __LINE__);
    } else if (!readBackOver(*dashboard)) {
        QTest::qFail("the first read-back did not end", __FILE__, __LINE__);
    }
    return dashboard;
}

// Runs the event loop for up to 10 seconds until Load is enabled and the link is ready again, and
// returns false when the time is up. The button alone would not show that the link has finished
// its exchange, and a test may start the next one straight after this.
bool TestConfigDashboard::readBackOver(ConfigDashboard &dashboard)
{
    auto *load = child<QPushButton>(dashboard, "bnDump");
    return QTest::qWaitFor([&] { return load->isEnabled() && link->state() == Protocol::State::Ready; },
                           10000);
}

// Completes what make() began with firstReadBackHeld. A test may set the badge's reply while the
// request is held, as hexDecimalSwitch() does, and the first read-back then delivers that reply
// instead of the badge's own settings.
void TestConfigDashboard::finishFirstReadBack(ConfigDashboard &dashboard)
{
    badge->hold.clear();
    badge->release();
    QVERIFY(readBackOver(dashboard));
}

void TestConfigDashboard::readBack(ConfigDashboard &dashboard, const QStringList &reply)
{
    badge->configReply = replyBytes(reply);
    const int asked = badge->count("CONFIG?");
    auto *load = child<QPushButton>(dashboard, "bnDump");
    QVERIFY(load->isEnabled());
    load->click();
    // Load goes off within the click itself. Without this check readBackOver() could succeed at
    // once on the button and link as they were before the click, and the test would compare old
    // values.
    QVERIFY(!load->isEnabled());
    QVERIFY(readBackOver(dashboard));
    // One click makes exactly one request. A second CONFIG? would show here even if the form ended
    // up right.
    QCOMPARE(badge->count("CONFIG?"), asked + 1);
}

void TestConfigDashboard::initTestCase()
{
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    // The port has to be in the settings before programLinkSettings() is called, or the link would
    // not be made for this badge's terminal.
    env->writeSettings(QStringLiteral("devicePort=%1\n").arg(badge->portName()));
    link = std::make_unique<Protocol>(programLinkSettings());
    // After QtTest has installed its own.
    LogCapture::install();
}

void TestConfigDashboard::init()
{
    LogCapture::clear();
    // A dump left by an earlier test could satisfy or spoil this test's checks of the file.
    QFile::remove(QStringLiteral("congif_dump.txt"));
    // The store keeps the display mode under "checkstate". Left over from
    // storedDisplayModeWinsAtReadBack(), it would make the IDs of later tests appear in decimal.
    QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log")).clear();
    badge->configReply.clear();
    badge->hold.clear();
    badge->release();
    // An open link is kept from test to test and only a closed one is connected. In both cases the
    // test body starts with the link ready, or fails here after 10 seconds.
    if (link->state() == Protocol::State::Closed)
        link->connectDevice();
    QVERIFY(QTest::qWaitFor([&] { return link->state() == Protocol::State::Ready; }, 10000));
}

void TestConfigDashboard::cleanup()
{
    QToolTip::hideText();
    // Hiding a tooltip takes effect after a short delay, hence the wait. A tip still on screen
    // would break the next test that expects none, such as the check right after the press in
    // toolTipAfterPress().
    QTRY_VERIFY(!QToolTip::isVisible());
    // No test may leak the badge's application key, the fixture's or the
    // played badge's own.
    const QString log = LogCapture::all();
    // Two keys can have passed through: the played badge's own in the first read-back, and the
    // fixture's whenever a test answers with fullReply().
    const QString badgeKey = badge->config.value(QStringLiteral("LORA:APPKEY"));
    QVERIFY(!log.contains(QLatin1String(appKey)) && !log.contains(badgeKey));
    QVERIFY(!readDump().contains(appKey) && !readDump().contains(badgeKey.toLatin1()));
}

void TestConfigDashboard::dialogSettings()
{
    auto dashboard = make();
    QCOMPARE(dashboard->objectName(), QStringLiteral("ConfigDashboard"));
    // The comparison is exact, so the blank at the end of the title counts.
    QCOMPARE(dashboard->windowTitle(), QStringLiteral("Configuration dashboard "));
    QCOMPARE(dashboard->size(), QSize(795, 413));
    QCOMPARE(dashboard->windowModality(), Qt::ApplicationModal);
    QVERIFY(dashboard->isModal());
    QVERIFY(dashboard->isEnabled());
    QCOMPARE(dashboard->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    const QSizePolicy policy = dashboard->sizePolicy();
    QCOMPARE(policy.horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(policy.verticalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(policy.horizontalStretch(), 100);
    QCOMPARE(policy.verticalStretch(), 100);
    QVERIFY(dashboard->toolTip().isEmpty());
}

void TestConfigDashboard::gridCells_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("item"); // a widget or a layout
    QTest::addColumn<QRect>("cell");   // column, row, column span, row span
    QTest::addColumn<QString>("text"); // title or text, null when not checked

    // A null string tells gridCells() to skip the text check. An empty literal is not null: the
    // groupBox row below does demand an empty title.
    const QString none;
    QTest::newRow("groupBox") << "gridLayout_4"
                              << "groupBox" << QRect(0, 0, 1, 1) << "";
    QTest::newRow("formGroupBox_4") << "gridLayout"
                                    << "formGroupBox_4" << QRect(0, 0, 1, 1) << "Sensor Configuration";
    QTest::newRow("gridLayout_2") << "gridLayout"
                                  << "gridLayout_2" << QRect(0, 1, 1, 3) << none;
    // QRect's x, y, width and height stand for column, row, column span and row span. This row
    // reads as column 1, row 0, one column wide and two rows high.
    QTest::newRow("groupBox_3") << "gridLayout"
                                << "groupBox_3" << QRect(1, 0, 1, 2) << "System configuration";
    QTest::newRow("verticalLayout_3") << "gridLayout"
                                      << "verticalLayout_3" << QRect(1, 2, 1, 2) << none;
    QTest::newRow("grLoRa") << "gridLayout"
                            << "grLoRa" << QRect(2, 0, 1, 1) << "LoRa Gateway set-up";
    QTest::newRow("verticalLayout_4") << "gridLayout"
                                      << "verticalLayout_4" << QRect(2, 1, 1, 3) << none;
    QTest::newRow("cbMotor") << "gridLayout_6"
                             << "cbMotor" << QRect(0, 0, 1, 1) << "VIBRATOR ON/OFF";
    QTest::newRow("cbBuzzer") << "gridLayout_6"
                              << "cbBuzzer" << QRect(0, 1, 1, 1) << "BUZZER ON/OFF";
    QTest::newRow("cbHex") << "gridLayout_6"
                           << "cbHex" << QRect(0, 2, 1, 1) << "ID's INT/HEX";
    QTest::newRow("cbLoRa") << "gridLayout_6"
                            << "cbLoRa" << QRect(0, 3, 1, 1) << "LoRa ON/OFF";
    // The two blanks inside the title are part of the expected text.
    QTest::newRow("groupBox_2") << "gridLayout_2"
                                << "groupBox_2" << QRect(0, 0, 1, 1) << "Application  configuration";
    QTest::newRow("cbBist") << "gridLayout_3"
                            << "cbBist" << QRect(0, 0, 1, 1) << "BIST ON/OFF";
}

void TestConfigDashboard::gridCells()
{
    QFETCH(QString, grid);
    QFETCH(QString, item);
    QFETCH(QRect, cell);
    QFETCH(QString, text);

    auto dashboard = make();
    auto *layout = dashboard->findChild<QGridLayout *>(grid);
    QVERIFY(layout);
    int found = -1;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *entry = layout->itemAt(i);
        // A grid entry holds a widget or a nested layout, and a spacer holds neither, which leaves
        // a null object that the next line skips. The cast gives both branches of the conditional
        // a common type.
        QObject *object = entry->widget() ? static_cast<QObject *>(entry->widget()) : entry->layout();
        if (object && object->objectName() == item)
            found = i;
    }
    QVERIFY2(found >= 0, qPrintable(item));
    int row, column, rowSpan, columnSpan;
    layout->getItemPosition(found, &row, &column, &rowSpan, &columnSpan);
    // getItemPosition() reports the row first while QRect takes the column as x, hence the swap.
    // For groupBox_3, row 0, column 1, row span 2 and column span 1 become QRect(1, 0, 1, 2).
    QCOMPARE(QRect(column, row, columnSpan, rowSpan), cell);

    if (text.isNull())
        return;
    QWidget *widget = layout->itemAt(found)->widget();
    // Whatever is not a group box is taken for a button, so a data row that gives a text has to
    // name one of these two. Rows for layouts use the null text and have returned above.
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), text);
    else
        QCOMPARE(qobject_cast<QAbstractButton *>(widget)->text(), text);
}

void TestConfigDashboard::formRows_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("labelText");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("fieldClass");

    // Writes one data row and names it after form and field, for example "formLayout_5 sbMaxDist",
    // so that a failure tells which line of the form is wrong.
    auto row = [](const char *form, int index, const char *label, const char *text, const char *field,
                  const char *fieldClass) {
        QTest::addRow("%s %s", form, field) << form << index << label << text << field << fieldClass;
    };
    // Label texts are compared letter for letter, so a text changed in the form has to change here
    // as well.
    row("formLayout_5", 0, "label_5", "Treshold (cm)", "sbMaxDist", "QSpinBox");
    row("formLayout_5", 1, "label_6", "Encounter Timeout (s)", "sbTimeout", "QSpinBox");
    row("formLayout_5", 2, "label_12", "Time Threshold (s)", "sbMaxTime", "QSpinBox");
    row("formLayout_4", 0, "label", "Current Time", "edSystemTime", "QDateTimeEdit");
    row("formLayout_4", 1, "label_2", "COM Port", "edComPortName", "QLineEdit");
    row("formLayout_4", 2, "label_3", "Serial Number", "edSystemSerial", "QLineEdit");
    row("formLayout_4", 3, "label_4", "Unique ID", "edSystemID", "QLineEdit");
    row("formLayout_4", 4, "label_15", "Company Code", "edCompanyCode", "QLineEdit");
    row("formLayout_4", 5, "label_13", "System FW", "edSystemFW", "QLineEdit");
    row("formLayout_4", 6, "label_14", "Sensor FW", "edSensorFW", "QLineEdit");
    row("formLayout_3", 0, "label_7", "LORA:APPEUI", "edAppeui", "QLineEdit");
    row("formLayout_3", 1, "label_8", "LORA:DEVEUI", "edDeveui", "QLineEdit");
    row("formLayout_3", 2, "label_9", "LORA:APPKEY", "edAppKey", "QLineEdit");
    row("formLayout_3", 3, "label_10", "LORA:LINKCHECK", "cbLinkCheck", "QCheckBox");
    row("formLayout_3", 4, "label_11", "MEAS:PERIOD (s)", "spPeriod", "QSpinBox");
}

void TestConfigDashboard::formRows()
{
    QFETCH(QString, form);
    QFETCH(int, row);
    QFETCH(QString, label);
    QFETCH(QString, labelText);
    QFETCH(QString, field);
    QFETCH(QString, fieldClass);

    auto dashboard = make();
    auto *layout = dashboard->findChild<QFormLayout *>(form);
    QVERIFY(layout);
    QLayoutItem *labelItem = layout->itemAt(row, QFormLayout::LabelRole);
    QLayoutItem *fieldItem = layout->itemAt(row, QFormLayout::FieldRole);
    QVERIFY(labelItem && fieldItem);
    auto *labelWidget = qobject_cast<QLabel *>(labelItem->widget());
    QVERIFY(labelWidget);
    QCOMPARE(labelWidget->objectName(), label);
    QCOMPARE(labelWidget->text(), labelText);
    QCOMPARE(fieldItem->widget()->objectName(), field);
    // The meta-object names the exact class. A subclass with its own Q_OBJECT fails here, where a
    // qobject_cast would let it through.
    QCOMPARE(QString::fromLatin1(fieldItem->widget()->metaObject()->className()), fieldClass);
}

void TestConfigDashboard::widgetSettings()
{
    auto dashboard = make();
    // Nested layouts.
    auto *systemForm = dashboard->findChild<QFormLayout *>(QStringLiteral("formLayout_2"));
    // The spanning role stands for an item that takes both the label and the field column; here
    // that item is a whole nested form.
    QCOMPARE(systemForm->itemAt(0, QFormLayout::SpanningRole)->layout()->objectName(),
             QStringLiteral("formLayout_4"));
    QCOMPARE(dashboard->findChild<QVBoxLayout *>(QStringLiteral("verticalLayout_5"))
                 ->itemAt(0)
                 ->layout()
                 ->objectName(),
             QStringLiteral("gridLayout_6"));
    QCOMPARE(dashboard->findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"))
                 ->itemAt(0)
                 ->layout()
                 ->objectName(),
             QStringLiteral("formLayout_3"));
    QCOMPARE(dashboard->findChild<QVBoxLayout *>(QStringLiteral("verticalLayout_3"))->itemAt(0)->widget(),
             child<QGroupBox>(*dashboard, "grProductCfg"));
    QCOMPARE(child<QGroupBox>(*dashboard, "grProductCfg")->title(),
             QStringLiteral("Production configuration"));
    // Wider only when the font needs it for the EUI fields.
    QCOMPARE(child<QGroupBox>(*dashboard, "grLoRa")->minimumHeight(), 212);
    QVERIFY(child<QGroupBox>(*dashboard, "grLoRa")->minimumWidth() >= 250);
    QCOMPARE(dashboard->findChild<QGridLayout *>(QStringLiteral("gridLayout_2"))->contentsMargins(),
             QMargins(8, 8, 8, 8));

    auto *buttons = dashboard->findChild<QVBoxLayout *>(QStringLiteral("verticalLayout_4"));
    QCOMPARE(buttons->sizeConstraint(), QLayout::SetNoConstraint);
    auto *load = child<QPushButton>(*dashboard, "bnDump");
    auto *save = child<QPushButton>(*dashboard, "bnSave");
    QCOMPARE(buttons->itemAt(0)->widget(), load);
    QCOMPARE(buttons->itemAt(1)->widget(), save);
    QCOMPARE(load->text(), QStringLiteral("Load"));
    QCOMPARE(save->text(), QStringLiteral("Save"));
    QCOMPARE(load->minimumSize(), QSize(1, 23));
    QCOMPARE(save->minimumSize(), QSize(1, 1));
    // The two buttons differ only in the texts and minimum sizes compared above; what follows
    // holds for both.
    for (QPushButton *button : {load, save}) {
        QCOMPARE(button->maximumSize(), QSize(100, 30));
        QCOMPARE(button->layoutDirection(), Qt::RightToLeft);
        // With autoDefault off and no default button, Enter in one of the fields does not press
        // Load or Save.
        QVERIFY(!button->autoDefault());
        QVERIFY(!button->isDefault());
    }

    for (const char *name : {"edAppeui", "edDeveui", "edAppKey", "edComPortName", "edSystemSerial",
                             "edSystemID", "edCompanyCode", "edSystemFW", "edSensorFW"})
        QVERIFY2(child<QLineEdit>(*dashboard, name)->isReadOnly(), name);
    auto *time = child<QDateTimeEdit>(*dashboard, "edSystemTime");
    QVERIFY(time->isReadOnly());
    QCOMPARE(time->buttonSymbols(), QAbstractSpinBox::NoButtons);
    QCOMPARE(time->displayFormat(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QCOMPARE(time->currentSection(), QDateTimeEdit::YearSection);

    for (QCheckBox *box : dashboard->findChildren<QCheckBox *>())
        QVERIFY(!box->isTristate());
    QVERIFY(child<QCheckBox>(*dashboard, "cbLinkCheck")->text().isEmpty());
    // A tooltip marks a field whose value the badge did not report or the field cannot show. None
    // may appear here, so the played badge's own settings have to be complete and within the
    // ranges.
    for (QWidget *widget : dashboard->findChildren<QWidget *>())
        QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
}

void TestConfigDashboard::initialState()
{
    // The form as built, while the badge is still being asked.
    auto dashboard = make(Administrator, true);
    // A spin box's limits and starting value, with the object name its inner line edit has to
    // carry. The tooltip tests find the edit by that name.
    struct Range
    {
        const char *spinBox;
        int minimum, maximum, value;
        const char *lineEdit;
    };
    for (const Range &range :
         {Range{"sbMaxDist", 1, 2000, 1, "maxDistEd"}, Range{"sbMaxTime", 1, 9999, 1, "maxTimeEd"},
          Range{"sbTimeout", 1, 255, 1, "timeoutEd"}, Range{"spPeriod", 0, 10000, 0, "loraPeriod"}}) {
        auto *spinBox = child<QSpinBox>(*dashboard, range.spinBox);
        QCOMPARE(spinBox->minimum(), range.minimum);
        QCOMPARE(spinBox->maximum(), range.maximum);
        QCOMPARE(spinBox->value(), range.value);
        QVERIFY2(spinBox->findChild<QLineEdit *>(QLatin1String(range.lineEdit)), range.lineEdit);
    }
    for (QCheckBox *box : dashboard->findChildren<QCheckBox *>())
        QVERIFY(!box->isChecked());
    for (const char *name : {"edSystemID", "edCompanyCode", "edSystemFW", "edAppKey", "edComPortName"})
        QVERIFY(child<QLineEdit>(*dashboard, name)->text().isEmpty());
    // The group follows cbLoRa, which is still unchecked at this point.
    QVERIFY(!child<QGroupBox>(*dashboard, "grLoRa")->isEnabled());
    // Load and Save wait for the answer.
    QVERIFY(!child<QPushButton>(*dashboard, "bnDump")->isEnabled());
    QVERIFY(!child<QPushButton>(*dashboard, "bnSave")->isEnabled());
    // Stays below the checks of the untouched form, because the read-back it lets through fills
    // the fields.
    finishFirstReadBack(*dashboard);
    QVERIFY(child<QPushButton>(*dashboard, "bnSave")->isEnabled());
    // This test's own user store, not one shared with other test processes.
    const QString storeFile =
        QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log")).fileName();
    // init() empties this store before each test, so it must lie under the test's own directory;
    // elsewhere it could be a user's real settings that are wiped.
    QVERIFY2(storeFile.startsWith(QDir::currentPath()), qPrintable(storeFile));
}

void TestConfigDashboard::accessModes_data()
{
    QTest::addColumn<AccessMode>("mode");
    QTest::addColumn<bool>("productShown");
    QTest::addColumn<bool>("productEnabled");
    QTest::addColumn<bool>("applicationEnabled");
    QTest::addColumn<bool>("loraFieldsEnabled"); // with LoRa switched on
    QTest::addColumn<QLineEdit::EchoMode>("appKeyEcho");

    QTest::newRow("Administrator") << Administrator << true << true << true << true << QLineEdit::Normal;
    // Hidden and enabled are separate: the product group is not shown to this mode, yet it and
    // cbBist count as enabled.
    QTest::newRow("Super user") << SuperUser << false << true << true << true << QLineEdit::Password;
    // The reverse of the row above: the product group is shown but switched off. The LoRa fields
    // stay off even while LoRa is on.
    QTest::newRow("End User") << EndUser << true << false << false << false << QLineEdit::Password;
}

void TestConfigDashboard::accessModes()
{
    QFETCH(AccessMode, mode);
    QFETCH(bool, productShown);
    QFETCH(bool, productEnabled);
    QFETCH(bool, applicationEnabled);
    QFETCH(bool, loraFieldsEnabled);
    QFETCH(QLineEdit::EchoMode, appKeyEcho);

    auto dashboard = make(mode, true);
    // Needed for the visibility check below, since isVisible() is false for every child of a
    // window that is not shown.
    dashboard->show();
    // Nothing to save before a read-back filled the form.
    QVERIFY(!child<QPushButton>(*dashboard, "bnSave")->isEnabled());
    finishFirstReadBack(*dashboard);
    auto *product = child<QGroupBox>(*dashboard, "grProductCfg");
    QCOMPARE(product->isVisible(), productShown);
    QCOMPARE(product->isEnabled(), productEnabled);
    QCOMPARE(child<QCheckBox>(*dashboard, "cbBist")->isEnabled(), productEnabled);
    QCOMPARE(child<QGroupBox>(*dashboard, "groupBox_2")->isEnabled(), applicationEnabled);
    for (const char *name : {"sbMaxDist", "sbMaxTime", "sbTimeout"})
        QCOMPARE(child<QSpinBox>(*dashboard, name)->isEnabled(), applicationEnabled);
    // These stay usable in all three modes. An end user can still load, and can switch the
    // peripherals, LoRa and the ID display.
    for (const char *name : {"cbMotor", "cbBuzzer", "cbHex", "cbLoRa", "bnDump", "groupBox_3"})
        QVERIFY2(child<QWidget>(*dashboard, name)->isEnabled(), name);
    // Every mode may write something of a full read-back.
    QVERIFY(child<QPushButton>(*dashboard, "bnSave")->isEnabled());
    QCOMPARE(child<QLineEdit>(*dashboard, "edAppKey")->echoMode(), appKeyEcho);

    // Switched on by the test, so the result does not depend on what the badge's own settings say
    // about LoRa.
    child<QCheckBox>(*dashboard, "cbLoRa")->setChecked(true);
    // The group is on in every mode. A field in it that is off has therefore been disabled by
    // itself and not through its parent, which is what the End User row expects.
    QVERIFY(child<QGroupBox>(*dashboard, "grLoRa")->isEnabled());
    for (const char *name : {"edAppeui", "edDeveui", "edAppKey", "spPeriod", "cbLinkCheck"})
        QVERIFY2(child<QWidget>(*dashboard, name)->isEnabled() == loraFieldsEnabled, name);
}

void TestConfigDashboard::loraGroupFollowsCheckBox()
{
    auto dashboard = make();
    auto *lora = child<QCheckBox>(*dashboard, "cbLoRa");
    auto *group = child<QGroupBox>(*dashboard, "grLoRa");
    lora->setChecked(true);
    QVERIFY(group->isEnabled());
    lora->setChecked(false);
    QVERIFY(!group->isEnabled());
    // A read-back switching LoRa on enables the group too.
    readBack(*dashboard, fullReply());
    QVERIFY(lora->isChecked());
    QVERIFY(group->isEnabled());
    // Only LORA:ENABLE differs from the reply before. The group goes off although the other LoRa
    // values are still reported.
    readBack(*dashboard, replyWith(QStringLiteral("LORA:ENABLE"), QStringLiteral("LORA:ENABLE 0\r")));
    QVERIFY(!group->isEnabled());
}

void TestConfigDashboard::hexDecimalSwitch()
{
    // The read-back is held so that the switch can first be tried with no values stored.
    auto dashboard = make(Administrator, true);
    auto *hex = child<QCheckBox>(*dashboard, "cbHex");
    auto *id = child<QLineEdit>(*dashboard, "edSystemID");
    auto *company = child<QLineEdit>(*dashboard, "edCompanyCode");

    // Before any read-back the stored texts are empty.
    hex->setChecked(true);
    // Converting an empty text to decimal gives 0. Switching back shows the stored text itself, so
    // the fields become empty again instead of showing a hexadecimal zero.
    QCOMPARE(id->text(), QStringLiteral("0"));
    QCOMPARE(company->text(), QStringLiteral("0"));
    hex->setChecked(false);
    QCOMPARE(id->text(), QString());
    QCOMPARE(company->text(), QString());

    badge->configReply = replyBytes(fullReply());
    finishFirstReadBack(*dashboard);
    // The reply's tag 305419896 is 0x12345678. Its low 16 bits, 0x5678, are the unique ID and its
    // high 16 bits, 0x1234, the company code; in decimal these are 22136 and 4660. The prefixes
    // differ in case, 0X and 0x, and the comparison is exact.
    QCOMPARE(id->text(), QStringLiteral("0X5678"));
    QCOMPARE(company->text(), QStringLiteral("0x1234"));

    // Drops what the read-back logged. The whole list of lines is compared below, so the toggle
    // has to write its one line and nothing else.
    LogCapture::clear();
    hex->setChecked(true);
    QCOMPARE(id->text(), QStringLiteral("22136"));
    QCOMPARE(company->text(), QStringLiteral("4660"));
    QCOMPARE(LogCapture::lines(), QStringList{"DBG default: Changing UI to int"});

    LogCapture::clear();
    hex->setChecked(false);
    QCOMPARE(id->text(), QStringLiteral("0X5678"));
    QCOMPARE(company->text(), QStringLiteral("0x1234"));
    QCOMPARE(LogCapture::lines(), QStringList{"DBG default: Changing UI to hex"});

    // Toggling is a view change only.
    QVERIFY(!QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
                 .contains(QStringLiteral("checkstate")));
}

void TestConfigDashboard::toolTipAfterPress_data()
{
    // The ranges in the tips are the limits that initialState() checks, so a changed limit has to
    // be changed in both places.
    QTest::addColumn<QString>("spinBox");
    QTest::addColumn<QString>("lineEdit");
    QTest::addColumn<QString>("tip");
    QTest::newRow("distance") << "sbMaxDist"
                              << "maxDistEd"
                              << "Insert a value between 1 and 2000";
    QTest::newRow("time") << "sbMaxTime"
                          << "maxTimeEd"
                          << "Insert a value between 1 and 9999";
    QTest::newRow("time-out") << "sbTimeout"
                              << "timeoutEd"
                              << "Insert a value between 1 and 255";
    QTest::newRow("period") << "spPeriod"
                            << "loraPeriod"
                            << "Insert a value between 0 and 10000. 900 by default";
}

void TestConfigDashboard::toolTipAfterPress()
{
    QFETCH(QString, spinBox);
    QFETCH(QString, lineEdit);
    QFETCH(QString, tip);

    auto dashboard = make();
    // The period box is in the LoRa group, and a disabled widget would not react to the press. For
    // the other rows this makes no difference.
    child<QCheckBox>(*dashboard, "cbLoRa")->setChecked(true);
    dashboard->show();
    QVERIFY(QTest::qWaitForWindowExposed(dashboard.get()));
    auto *box = dashboard->findChild<QSpinBox *>(spinBox);
    auto *edit = box->findChild<QLineEdit *>(lineEdit);
    QVERIFY(edit);

    const int cursor = edit->cursorPosition();
    // Pressed 2 pixels from the right edge, beyond a short number, where an ordinary press would
    // set the cursor to the end of the text. The cursor check below relies on this place.
    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, QPoint(edit->width() - 2, edit->height() / 2));
    // Not at once, but a little later.
    QVERIFY(!QToolTip::isVisible());
    // The 5 seconds are an upper limit and not the expected delay; the wait ends as soon as a tip
    // shows.
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
    QCOMPARE(QToolTip::text(), tip);
    // The press itself is consumed.
    QCOMPARE(edit->cursorPosition(), cursor);

    // Placed from the spin box's own corner, not its text part's: where a
    // tip shown from that corner lands.
    QVERIFY(visibleTipLabel());
    // The position is kept for comparison with a second tip of the same text, shown from the box's
    // corner. Equal texts give tips of equal size, so any shift the screen edge causes is the same
    // for both.
    const QPoint shownAt = visibleTipLabel()->pos();
    QToolTip::hideText();
    // The first tip has to be gone before the second is shown. Asked for the same text while one
    // is visible, Qt may leave the label where it is, and it would then be compared with itself.
    QTRY_VERIFY(!QToolTip::isVisible());
    // If both corners were the same point, the comparison at the end could not tell which of them
    // the tip was placed from.
    QVERIFY(edit->mapToGlobal(QPoint(0, 0)) != box->mapToGlobal(QPoint(0, 0)));
    QToolTip::showText(box->mapToGlobal(QPoint(0, 0)), tip);
    QVERIFY(visibleTipLabel());
    QCOMPARE(visibleTipLabel()->pos(), shownAt);
}

void TestConfigDashboard::noToolTipFromArrows()
{
    auto dashboard = make();
    dashboard->show();
    QVERIFY(QTest::qWaitForWindowExposed(dashboard.get()));
    auto *box = child<QSpinBox>(*dashboard, "sbTimeout");
    const int before = box->value();
    // The option is filled by hand because the spin box's own initStyleOption() is protected. The
    // style needs it to work out where the up arrow lies.
    QStyleOptionSpinBox option;
    option.initFrom(box);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled;
    const QRect up = box->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, up.center());
    // The step shows that the click really hit the arrow. Had it missed, the absence of a tip
    // would prove nothing.
    QCOMPARE(box->value(), before + 1);
    // The tip comes with a delay, so its absence means something only after a wait.
    QTest::qWait(1000);
    QVERIFY(!QToolTip::isVisible());
}

void TestConfigDashboard::noToolTipWhenClosedFirst()
{
    auto dashboard = make();
    dashboard->show();
    QVERIFY(QTest::qWaitForWindowExposed(dashboard.get()));
    QTest::mousePress(
        child<QSpinBox>(*dashboard, "sbTimeout")->findChild<QLineEdit *>(QStringLiteral("timeoutEd")),
        Qt::LeftButton);
    // Destroyed right after the press, while the tip is still due. A tip that outlived its spin
    // box would come up, or reach for the deleted widget, during the wait that follows.
    dashboard.reset();
    QTest::qWait(1000);
    QVERIFY(!QToolTip::isVisible());
}

// A wide EUI text, shown whole in its field once the dashboard is laid out.
void TestConfigDashboard::identifiersShowWhole()
{
    // The fields are filled directly below, so no reply of the badge is needed; only the laid-out
    // widths matter.
    auto dashboard = make();
    dashboard->show();
    QVERIFY(QTest::qWaitForWindowExposed(dashboard.get()));
    for (const char *name : {"edAppeui", "edDeveui"}) {
        auto *edit = child<QLineEdit>(*dashboard, name);
        // D is a wide hexadecimal digit, so a field that holds a row of them whole should hold a
        // real EUI of the same length too.
        edit->setText(QStringLiteral("DDDDDDDDDDDDDDDD"));
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        option.rect = edit->rect();
        // Asks the style for the area inside the frame, which is where a line edit draws its text;
        // the widget's full width would be too generous.
        const QRect inside = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        // The width of the text plus 2 pixels on either side, the margin that a line edit keeps
        // around its text.
        const int needed = edit->fontMetrics().horizontalAdvance(edit->text()) + 2 * 2;
        QVERIFY2(inside.width() >= needed,
                 qPrintable(QStringLiteral("%1: %2 of %3 pixels").arg(name).arg(inside.width()).arg(needed)));
        // and inside its group, not cut off by the group's edge
        const QRect inGroup(edit->mapTo(child<QGroupBox>(*dashboard, "grLoRa"), QPoint()), edit->size());
        // The field's corner was mapped into the group's coordinates, the same ones contentsRect()
        // uses. A field wide enough for its text may still reach beyond a group that is too
        // narrow.
        QVERIFY(child<QGroupBox>(*dashboard, "grLoRa")->contentsRect().contains(inGroup));
    }
}

// Follows one complete reply to every place it reaches: the fields, the marks on values that do
// not fit, the log and the dump file. The marks are compared before the user's change to
// sbMaxDist, because that change removes one of them.
void TestConfigDashboard::fullReadBack()
{
    auto dashboard = make();
    readBack(*dashboard, fullReply());

    auto text = [&](const char *name) { return child<QLineEdit>(*dashboard, name)->text(); };
    auto checked = [&](const char *name) { return child<QCheckBox>(*dashboard, name)->isChecked(); };
    auto value = [&](const char *name) { return child<QSpinBox>(*dashboard, name)->value(); };

    // The reply has two blanks after SYSTEM:FWVS and another inside the value; the field shows the
    // value without the leading ones.
    QCOMPARE(text("edSystemFW"), QStringLiteral("2.1 beta"));
    QCOMPARE(text("edSensorFW"), QStringLiteral("1.4.2"));
    // The badge's time, until the dashboard's clock ticks on from the
    // computer's.
    const QDateTime shownTime = child<QDateTimeEdit>(*dashboard, "edSystemTime")->dateTime();
    // Two times are accepted because a tick of the dashboard's clock may fall between the end of
    // the read-back and this check. After a tick the shown time may be up to 2 seconds from the
    // computer's.
    QVERIFY2(shownTime == QDateTime(QDate(2021, 3, 4), QTime(10, 15, 2)) ||
                 qAbs(shownTime.secsTo(QDateTime::currentDateTime())) <= 2,
             qPrintable(shownTime.toString(Qt::ISODate)));
    QCOMPARE(text("edSystemSerial"), QStringLiteral("KT-000123"));
    QCOMPARE(text("edSystemID"), QStringLiteral("0X5678"));
    QCOMPARE(text("edCompanyCode"), QStringLiteral("0x1234"));
    QVERIFY(!checked("cbHex"));
    // This field is filled from the link and not from the reply.
    QCOMPARE(text("edComPortName"), link->portName());
    QVERIFY(!checked("cbBuzzer")); // "2" is not on
    QVERIFY(checked("cbMotor"));
    QVERIFY(checked("cbLoRa"));
    QVERIFY(checked("cbBist"));
    QCOMPARE(text("edAppeui"), QStringLiteral("70B3D57ED0001234"));
    QCOMPARE(text("edDeveui"), QStringLiteral("0004A30B001C0530"));
    QCOMPARE(text("edAppKey"), QLatin1String(appKey));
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
    for (QWidget *widget : dashboard->findChildren<QWidget *>()) {
        const QString name = widget->objectName();
        // Passes over the two marked fields, and any child that is a window of its own, which does
        // not belong to the form.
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
    QVERIFY(child<QWidget>(*dashboard, "sbMaxDist")->toolTip().isEmpty());
    QVERIFY(child<QWidget>(*dashboard, "sbMaxDist")->styleSheet().isEmpty());
    // The change to one field clears that field's mark only; the buzzer was not touched and keeps
    // its own.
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
    // texts() gives the bare messages, without the level and category that lines() puts in front.
    const QStringList log = LogCapture::texts();
    // The read-back in make() has logged the badge's own settings already, so the start is found
    // by this reply's firmware version and not taken from the beginning of the log.
    const int first = log.indexOf(expectedLog.first());
    QVERIFY(first >= 0);
    // Compares an unbroken run, so order counts and no other line may come between. There is no
    // entry for LORA:APPKEY: a logged key between DEVEUI and the link check would break the run
    // here, before cleanup() looks for it.
    QCOMPARE(log.mid(first, expectedLog.size()), expectedLog);

    QCOMPARE(readDump(), Fixtures::configDump(link->portName()));
}

void TestConfigDashboard::readBackEdgeCases_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QVariant>("shown"); // widget state after the read-back
    QTest::addColumn<QByteArray>("dumpLine");
    QTest::addColumn<QString>("toolTip"); // of the widget: the badge's text when the field cannot show it

    auto number = [](const char *value, const char *key, int low, int high) {
        // The first arg() fills %1 and %2 together. The next two each take the lowest number left,
        // so low goes to %3 and high to %4.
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
}

// Sends the full reply with one key's line exchanged and checks the field, its mark and the dump
// line. In the row above, the value is the empty text between the two blanks: the period goes from
// 77 to 0, the dump says "Period: " with nothing after it, and the tip quotes an empty value.
void TestConfigDashboard::readBackEdgeCases()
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
    child<QCheckBox>(*dashboard, "cbLoRa")->setChecked(!shown.toBool());
    // 77 is not a value that any row expects, so a period field left alone cannot pass.
    child<QSpinBox>(*dashboard, "spPeriod")->setValue(77);

    // The key's own line is taken out and the row's text is put at the end of the reply. Splitting
    // at CR LF allows one row to send several lines.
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
    QVERIFY2(readDump().split('\n').contains(dumpLine + (dumpLine.startsWith("Timeout") ? "" : "\r")),
             readDump().constData());
    // A value that does not fit leaves the field enabled, with a tip and a style. A key that was
    // not reported switches the field off, with a tip but no style. The next two lines tell the
    // cases apart by the start of the tip.
    QCOMPARE(target->toolTip(), toolTip);
    QCOMPARE(target->isEnabled(), !toolTip.startsWith(QLatin1String("The badge did not report")));
    QCOMPARE(target->styleSheet().isEmpty(), toolTip.isEmpty() || !target->isEnabled());
}

// Goes from a full reply to a partial one, back to a full one and then to an empty one, on the
// same dashboard. The first full reply is needed so that "left as it was" can be told from "never
// filled".
void TestConfigDashboard::missingKeysLeaveWidgets()
{
    auto dashboard = make();
    readBack(*dashboard, fullReply());
    QStringList partial = replyWith(QStringLiteral("MEAS:TIMEOUT"), QString());
    partial = QStringList(partial.mid(0, 2)) + partial.mid(3); // no SYSTEM:TIME
    partial.removeAll(QStringLiteral("SENSOR:TAGID 305419896\r"));
    partial.replaceInStrings(QStringLiteral("SYSTEM:FWVS  2.1 beta\r"),
                             QStringLiteral("SYSTEM:FWVS 3.0")); // no pair
    // A key with nothing after it counts as not reported, just like an absent line: cbMotor keeps
    // its check mark but is off below.
    partial.replaceInStrings(QStringLiteral("PERIPH:MOTOR 1\r"), QStringLiteral("PERIPH:MOTOR"));
    // The fixture's 17 lines lose three, for the time-out, the time and the tag. The count catches
    // a removal that no longer matches the fixture's text; the two shortened lines do not change
    // it.
    QCOMPARE(partial.size(), 14);
    readBack(*dashboard, partial);

    QCOMPARE(child<QLineEdit>(*dashboard, "edSystemFW")->text(), QStringLiteral("2.1 beta"));
    QVERIFY(child<QCheckBox>(*dashboard, "cbMotor")->isChecked());
    QCOMPARE(child<QSpinBox>(*dashboard, "sbTimeout")->value(), 30);
    QCOMPARE(child<QLineEdit>(*dashboard, "edSystemID")->text(), QStringLiteral("0X5678"));

    const QList<QByteArray> lines = readDump().split('\n');
    // The dump keeps its 22 lines when values are missing, each label then having nothing after
    // it. The last line ends without a line break, so the split gives 22 parts and no empty one at
    // the end.
    QCOMPARE(lines.size(), 22);
    QCOMPARE(lines[0], QByteArray("System FW: \r"));
    QCOMPARE(lines[2], QByteArray("System time: \r"));
    QCOMPARE(lines[4], QByteArray("SystemID in hexdecimal: \r"));
    QCOMPARE(lines[8], QByteArray("Company ID: \r"));
    QCOMPARE(lines[11], QByteArray("Motor: \r"));
    QCOMPARE(lines[21], QByteArray("Timeout time: "));

    // Left as they were, but off, and saying why.
    const QList<QPair<const char *, const char *>> unreported{
        {"edSystemFW", "SYSTEM:FWVS"},     {"edSystemTime", "SYSTEM:TIME"}, {"edSystemID", "SENSOR:TAGID"},
        {"edCompanyCode", "SENSOR:TAGID"}, {"cbMotor", "PERIPH:MOTOR"},     {"sbTimeout", "MEAS:TIMEOUT"}};
    // Six fields but five keys: the system ID and the company code both come from SENSOR:TAGID, so
    // their tips name the same key.
    for (const auto &field : unreported) {
        QWidget *widget = child<QWidget>(*dashboard, field.first);
        QVERIFY2(!widget->isEnabled(), field.first);
        QCOMPARE(widget->toolTip(),
                 QStringLiteral("The badge did not report %1.").arg(QLatin1String(field.second)));
    }
    // Fields whose keys were reported stay on, and with them Save; a partial reply does not switch
    // off the whole form.
    QVERIFY(child<QWidget>(*dashboard, "cbBuzzer")->isEnabled());
    QVERIFY(child<QPushButton>(*dashboard, "bnSave")->isEnabled());

    // Reported again: on again.
    readBack(*dashboard, fullReply());
    for (const auto &field : unreported) {
        QWidget *widget = child<QWidget>(*dashboard, field.first);
        QVERIFY2(widget->isEnabled() && widget->toolTip().isEmpty(), field.first);
    }

    // Nothing at all: every widget stays, the file still has its 22 lines,
    // and there is nothing to save.
    readBack(*dashboard, QStringList{});
    QCOMPARE(child<QSpinBox>(*dashboard, "spPeriod")->value(), 900);
    QCOMPARE(readDump().split('\n').size(), 22);
    QVERIFY(!child<QWidget>(*dashboard, "spPeriod")->isEnabled());
    // Unlike after the partial reply, where some fields could still be written.
    QVERIFY(!child<QPushButton>(*dashboard, "bnSave")->isEnabled());
}

void TestConfigDashboard::secondReadBackReplacesFirst()
{
    auto dashboard = make();
    readBack(*dashboard, fullReply());
    const QByteArray first = readDump();
    readBack(*dashboard, replyWith(QStringLiteral("SYSTEM:SERIALID"), QStringLiteral("SYSTEM:SERIALID B\r")));
    const QByteArray dump = readDump();
    // Nine characters became one, which makes the file 8 bytes shorter. Had the second dump been
    // appended, or written over the start of a longer old file, the size would not fit.
    QCOMPARE(dump.size(), first.size() - 8); // "KT-000123" became "B"
    QVERIFY(dump.contains("System serial ID: B\r\n"));
    QVERIFY(!dump.contains("KT-000123"));
}

void TestConfigDashboard::storedDisplayModeWinsAtReadBack()
{
    auto dashboard = make();
    // Stored only after make(), so the first read-back ran with an empty store. The check box can
    // turn on below only if each read-back looks at the store again.
    QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
        .setValue(QStringLiteral("checkstate"), true);
    readBack(*dashboard, fullReply());
    auto *hex = child<QCheckBox>(*dashboard, "cbHex");
    QVERIFY(hex->isChecked());
    QCOMPARE(child<QLineEdit>(*dashboard, "edSystemID")->text(), QStringLiteral("22136"));
    QCOMPARE(child<QLineEdit>(*dashboard, "edCompanyCode")->text(), QStringLiteral("4660"));

    // Unchecked by the user without saving: the next read-back restores it.
    hex->setChecked(false);
    // The unchecked box was never saved, so the store still says true and the decimal display
    // comes back.
    readBack(*dashboard, fullReply());
    QVERIFY(hex->isChecked());
    QCOMPARE(child<QLineEdit>(*dashboard, "edSystemID")->text(), QStringLiteral("22136"));
    QVERIFY(readDump().contains("UniqueID: 22136\r\n"));
}

void TestConfigDashboard::unwritableDumpFile()
{
    // A directory of that name cannot be opened as a file, whatever rights the test runs with. It
    // is there before make(), so the first read-back meets it too.
    QVERIFY(QDir().mkdir(QStringLiteral("congif_dump.txt")));
    auto dashboard = make();
    readBack(*dashboard, fullReply());
    // rmdir() removes only an empty directory, so its success also shows that nothing was put
    // inside. It has to go before the search for leftovers, whose pattern would match it.
    QVERIFY(QDir().rmdir(QStringLiteral("congif_dump.txt")));
    // The form is filled even though the dump could not be written.
    QCOMPARE(child<QSpinBox>(*dashboard, "sbMaxTime")->value(), 60);
    // init() cleared the log before both read-backs, so neither of them may have reported a
    // finished dump.
    QVERIFY(!LogCapture::texts().contains(QStringLiteral("Writing finished")));
    // Hidden entries are included, so that a temporary file named after the dump is found as well.
    const QStringList leftovers =
        QDir().entryList(QStringList{"congif_dump*"}, QDir::AllEntries | QDir::Hidden);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(' ')));
}

int main(int argc, char *argv[])
{
    // Written out instead of using QTEST_MAIN because the test object takes the environment as an
    // argument. The environment stands before the application is created and is destroyed after
    // it.
    TestEnvironment environment;
    QApplication app(argc, argv);
    TestConfigDashboard test(&environment);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configdashboard.moc"

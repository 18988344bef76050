// The dashboard's form: its layout and widgets as built, what each access
// mode may change, the switches that act on the form alone (LoRa, INT/HEX),
// and the range tips of the number fields. The link behind it goes to the
// virtual badge's responder played in the test.
#include "dashboardfixture.h"
#include "fakebadge.h"

#include "logcapture.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Checks the configuration dialog as a user would meet it, by building a fresh one per test and
// looking up its layouts and widgets by object name. The fixture's make either completes the first
// read-back or, with true as second argument, leaves it pending until finishFirstReadBack, so a
// test can look at the form before and after the badge answers. Table-driven tests take their rows
// from the slot of the same name ending in _data. State that outlives a dialog, such as the
// captured log, the stored settings, the badge's replies and an open tool tip, is reset around
// each test by init and cleanup. The helper below finds the tool tip window, which Qt offers no
// public way to reach.
QWidget *visibleTipLabel()
{
    // The label's class is private to Qt, so it is recognised by class name. Hidden ones are
    // skipped because Qt may keep a dismissed tip's window around for a while.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    }
    // Null means that no tip is showing, so callers verify the result before they use it.
    return nullptr;
}

} // namespace

// QObject has to stay the first base class, as moc requires. The responder is a private base, so
// its members serve the tests without becoming part of this class's interface.
class TestDashboardForm
    : public QObject
    , private BadgeResponder
{
    Q_OBJECT

public:
    // The pointer is borrowed, not owned. It must stay valid until the last test has run.
    explicit TestDashboardForm(TestEnvironment *env)
        : env(env)
    {}

private slots:
    // QtTest knows these three names: the first runs once before the tests, the other two around
    // each test function and each of its data rows.
    void initTestCase();
    void init();
    void cleanup();

    void dialogSettings();
    // QtTest pairs a function with its data slot by name alone, so both must be renamed together.
    void gridCells_data();
    void gridCells();
    void formRows_data();
    void formRows();
    void widgetSettings();
    void initialState();
    void identifiersShowWhole();

    void accessModes_data();
    void accessModes();
    void loraGroupFollowsCheckBox();
    void hexDecimalSwitch();

    void toolTipAfterPress_data();
    void toolTipAfterPress();
    void noToolTipFromArrows();
    void noToolTipWhenClosedFirst();

private:
    // Owned by main, which creates it before this object and so destroys it afterwards.
    TestEnvironment *env;
};

// Runs inside qExec, which is late enough for the log capture to replace QtTest's own message
// handler. Installed from main before qExec, it would be replaced itself.
void TestDashboardForm::initTestCase()
{
    setUpBadge(env);
    // After QtTest has installed its own.
    LogCapture::install();
}

// Removes what an earlier test may have left behind, so that tests can run alone or in any order.
void TestDashboardForm::init()
{
    LogCapture::clear();
    // The path is relative, so this acts on the working directory. A missing file is the normal
    // case, and the result is therefore not checked.
    QFile::remove(QStringLiteral("congif_dump.txt"));
    // The temporary QSettings writes the cleared state back when it is destroyed at the end of the
    // statement, before a dashboard opens the same store.
    QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log")).clear();
    resetBadge();
}

// QtTest calls this after a failed test as well, so a tip left open there does not disturb the
// next one.
void TestDashboardForm::cleanup()
{
    // hideText only starts a short timer, which is why the next line polls instead of checking
    // once.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    checkNoKeyLeaked();
}

void TestDashboardForm::dialogSettings()
{
    auto dashboard = make();
    QCOMPARE(dashboard->objectName(), QStringLiteral("ConfigDashboard"));
    // The comparison is exact, including the blank at the end of the title.
    QCOMPARE(dashboard->windowTitle(), QStringLiteral("Configuration dashboard "));
    QCOMPARE(dashboard->size(), QSize(795, 413));
    QCOMPARE(dashboard->windowModality(), Qt::ApplicationModal);
    QVERIFY(dashboard->isModal());
    QVERIFY(dashboard->isEnabled());
    // A fixed locale keeps number and date texts in the form independent of the machine's regional
    // settings.
    QCOMPARE(dashboard->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    const QSizePolicy policy = dashboard->sizePolicy();
    QCOMPARE(policy.horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(policy.verticalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(policy.horizontalStretch(), 100);
    QCOMPARE(policy.verticalStretch(), 100);
    QVERIFY(dashboard->toolTip().isEmpty());
}

// The six entries of gridLayout fill three columns by four rows without gaps. Column 1, for
// example, holds groupBox_3 in rows 0 and 1 and verticalLayout_3 in rows 2 and 3. Moving one entry
// means adjusting its neighbours.
void TestDashboardForm::gridCells_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("item"); // a widget or a layout
    QTest::addColumn<QRect>("cell");   // column, row, column span, row span
    QTest::addColumn<QString>("text"); // title or text, null when not checked

    // A null string, as opposed to the empty one in the groupBox row below: null skips the text
    // check, while "" demands an empty title.
    const QString none;
    QTest::newRow("groupBox") << "gridLayout_4"
                              << "groupBox" << QRect(0, 0, 1, 1) << "";
    QTest::newRow("formGroupBox_4") << "gridLayout"
                                    << "formGroupBox_4" << QRect(0, 0, 1, 1) << "Sensor Configuration";
    // Read as column 0, row 1, one column wide and three rows high. A layout has no title, so its
    // row must pass the null string.
    QTest::newRow("gridLayout_2") << "gridLayout"
                                  << "gridLayout_2" << QRect(0, 1, 1, 3) << none;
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
    QTest::newRow("groupBox_2") << "gridLayout_2"
                                << "groupBox_2" << QRect(0, 0, 1, 1) << "Application  configuration";
    QTest::newRow("cbBist") << "gridLayout_3"
                            << "cbBist" << QRect(0, 0, 1, 1) << "BIST ON/OFF";
}

void TestDashboardForm::gridCells()
{
    QFETCH(QString, grid);
    QFETCH(QString, item);
    QFETCH(QRect, cell);
    QFETCH(QString, text);

    auto dashboard = make();
    auto *layout = dashboard->findChild<QGridLayout *>(grid);
    QVERIFY(layout);
    int found = -1;
    // getItemPosition takes an index, so the entry has to be found by walking the layout's items.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *entry = layout->itemAt(i);
        // The cast gives both branches the common type QObject. A spacer is neither widget nor
        // layout and yields null, which the name check below guards against.
        QObject *object = entry->widget() ? static_cast<QObject *>(entry->widget()) : entry->layout();
        if (object && object->objectName() == item)
            found = i;
    }
    QVERIFY2(found >= 0, qPrintable(item));
    int row, column, rowSpan, columnSpan;
    // Qt reports the row before the column, while the QRect in the table starts with the column as
    // its x, hence the swapped order in the comparison.
    layout->getItemPosition(found, &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(QRect(column, row, columnSpan, rowSpan), cell);

    // Has to be isNull, because isEmpty would also skip the row that expects an empty title. It
    // also protects the lines below from layout entries, whose widget() is null.
    if (text.isNull())
        return;
    QWidget *widget = layout->itemAt(found)->widget();
    // Group boxes carry a title and the remaining widgets in the table are buttons with a text. A
    // row for another kind of widget with a text would need its own branch here, since the cast to
    // a button would give null.
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), text);
    else
        QCOMPARE(qobject_cast<QAbstractButton *>(widget)->text(), text);
}

void TestDashboardForm::formRows_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("labelText");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("fieldClass");

    // Names the row after form and field, such as "formLayout_5 sbMaxDist", so a failure points at
    // the widget. The values must be streamed in the order and with the types of the columns
    // above, or QtTest aborts.
    auto row = [](const char *form, int index, const char *label, const char *text, const char *field,
                  const char *fieldClass) {
        QTest::addRow("%s %s", form, field) << form << index << label << text << field << fieldClass;
    };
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

void TestDashboardForm::formRows()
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
    // itemAt returns null for a row that does not exist, so both items are verified before their
    // widgets are touched.
    QLayoutItem *labelItem = layout->itemAt(row, QFormLayout::LabelRole);
    QLayoutItem *fieldItem = layout->itemAt(row, QFormLayout::FieldRole);
    QVERIFY(labelItem && fieldItem);
    auto *labelWidget = qobject_cast<QLabel *>(labelItem->widget());
    QVERIFY(labelWidget);
    QCOMPARE(labelWidget->objectName(), label);
    QCOMPARE(labelWidget->text(), labelText);
    QCOMPARE(fieldItem->widget()->objectName(), field);
    // Compares the exact class name. A qobject_cast would also accept a subclass.
    QCOMPARE(QString::fromLatin1(fieldItem->widget()->metaObject()->className()), fieldClass);
}

void TestDashboardForm::widgetSettings()
{
    auto dashboard = make();
    // Nested layouts.
    auto *systemForm = dashboard->findChild<QFormLayout *>(QStringLiteral("formLayout_2"));
    // SpanningRole means that the nested layout takes the full width of the row, not just the
    // label or field column.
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
    // With no constraint, the layout does not force a minimum size on its parent from the buttons'
    // size hints.
    QCOMPARE(buttons->sizeConstraint(), QLayout::SetNoConstraint);
    auto *load = child<QPushButton>(*dashboard, "bnDump");
    auto *save = child<QPushButton>(*dashboard, "bnSave");
    QCOMPARE(buttons->itemAt(0)->widget(), load);
    QCOMPARE(buttons->itemAt(1)->widget(), save);
    QCOMPARE(load->text(), QStringLiteral("Load"));
    QCOMPARE(save->text(), QStringLiteral("Save"));
    QCOMPARE(load->minimumSize(), QSize(1, 23));
    QCOMPARE(save->minimumSize(), QSize(1, 1));
    for (QPushButton *button : {load, save}) {
        QCOMPARE(button->maximumSize(), QSize(100, 30));
        QCOMPARE(button->layoutDirection(), Qt::RightToLeft);
        // Push buttons in a QDialog are auto-default unless told otherwise, and pressing Enter in
        // a field would then trigger Load or Save.
        QVERIFY(!button->autoDefault());
        QVERIFY(!button->isDefault());
    }

    // These fields show what the badge reports, so a user can select their text but not edit it.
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
    // The caption stands in the form row's label, so the box itself has none.
    QVERIFY(child<QCheckBox>(*dashboard, "cbLinkCheck")->text().isEmpty());
    // The search is recursive and reaches the line edits inside the spin boxes too. A toolTip
    // property would show on hover, whereas the range tips are expected after a press.
    for (QWidget *widget : dashboard->findChildren<QWidget *>())
        QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
}

void TestDashboardForm::initialState()
{
    // The form as built, while the badge is still being asked.
    auto dashboard = make(Administrator, true);
    struct Range
    {
        const char *spinBox;
        int minimum, maximum, value;
        const char *lineEdit;
    };
    // An untouched field stands at its minimum: 1 for the three sensor limits, 0 for the period.
    for (const Range &range :
         {Range{"sbMaxDist", 1, 2000, 1, "maxDistEd"}, Range{"sbMaxTime", 1, 9999, 1, "maxTimeEd"},
          Range{"sbTimeout", 1, 255, 1, "timeoutEd"}, Range{"spPeriod", 0, 10000, 0, "loraPeriod"}}) {
        auto *spinBox = child<QSpinBox>(*dashboard, range.spinBox);
        QCOMPARE(spinBox->minimum(), range.minimum);
        QCOMPARE(spinBox->maximum(), range.maximum);
        QCOMPARE(spinBox->value(), range.value);
        // The text part of each spin box has its own object name. The tool tip tests find the
        // widget to press by these names.
        QVERIFY2(spinBox->findChild<QLineEdit *>(QLatin1String(range.lineEdit)), range.lineEdit);
    }
    for (QCheckBox *box : dashboard->findChildren<QCheckBox *>())
        QVERIFY(!box->isChecked());
    for (const char *name : {"edSystemID", "edCompanyCode", "edSystemFW", "edAppKey", "edComPortName"})
        QVERIFY(child<QLineEdit>(*dashboard, name)->text().isEmpty());
    // Matches the unchecked cbLoRa, which governs this group.
    QVERIFY(!child<QGroupBox>(*dashboard, "grLoRa")->isEnabled());
    // Load and Save wait for the answer.
    QVERIFY(!child<QPushButton>(*dashboard, "bnDump")->isEnabled());
    QVERIFY(!child<QPushButton>(*dashboard, "bnSave")->isEnabled());
    // Lets the pending read-back complete. The difference between the checks before and after it
    // is what ties Save to the badge's answer.
    finishFirstReadBack(*dashboard);
    QVERIFY(child<QPushButton>(*dashboard, "bnSave")->isEnabled());
    // This test's own user store, not one shared with other test processes.
    const QString storeFile =
        QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log")).fileName();
    // init clears this store before every test, so a store outside the working directory would
    // mean wiping somebody's real settings.
    QVERIFY2(storeFile.startsWith(QDir::currentPath()), qPrintable(storeFile));
}

// A wide EUI text, shown whole in its field once the dashboard is laid out.
void TestDashboardForm::identifiersShowWhole()
{
    auto dashboard = make();
    // The field widths are final only after the window has been shown and its layouts have run.
    dashboard->show();
    QVERIFY(QTest::qWaitForWindowExposed(dashboard.get()));
    for (const char *name : {"edAppeui", "edDeveui"}) {
        auto *edit = child<QLineEdit>(*dashboard, name);
        // Sixteen characters are the length of a 64-bit EUI in hex digits, and D is among the
        // widest of those in a proportional font. setText works although the field is read-only.
        edit->setText(QStringLiteral("DDDDDDDDDDDDDDDD"));
        QStyleOptionFrame option;
        option.initFrom(edit);
        // initFrom does not fill in the frame width, and without it the style would report too
        // much room for the text.
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        option.rect = edit->rect();
        const QRect inside = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        // The text's width plus two pixels on either side.
        const int needed = edit->fontMetrics().horizontalAdvance(edit->text()) + 2 * 2;
        QVERIFY2(inside.width() >= needed,
                 qPrintable(QStringLiteral("%1: %2 of %3 pixels").arg(name).arg(inside.width()).arg(needed)));
        // and inside its group, not cut off by the group's edge
        const QRect inGroup(edit->mapTo(child<QGroupBox>(*dashboard, "grLoRa"), QPoint()), edit->size());
        QVERIFY(child<QGroupBox>(*dashboard, "grLoRa")->contentsRect().contains(inGroup));
    }
}

// Shown and enabled are separate columns because they differ: the super user's production group is
// hidden yet enabled, the end user's is visible but disabled.
void TestDashboardForm::accessModes_data()
{
    QTest::addColumn<AccessMode>("mode");
    QTest::addColumn<bool>("productShown");
    QTest::addColumn<bool>("productEnabled");
    QTest::addColumn<bool>("applicationEnabled");
    QTest::addColumn<bool>("loraFieldsEnabled"); // with LoRa switched on
    QTest::addColumn<QLineEdit::EchoMode>("appKeyEcho");

    QTest::newRow("Administrator") << Administrator << true << true << true << true << QLineEdit::Normal;
    QTest::newRow("Super user") << SuperUser << false << true << true << true << QLineEdit::Password;
    QTest::newRow("End User") << EndUser << true << false << false << false << QLineEdit::Password;
}

void TestDashboardForm::accessModes()
{
    QFETCH(AccessMode, mode);
    QFETCH(bool, productShown);
    QFETCH(bool, productEnabled);
    QFETCH(bool, applicationEnabled);
    QFETCH(bool, loraFieldsEnabled);
    QFETCH(QLineEdit::EchoMode, appKeyEcho);

    auto dashboard = make(mode, true);
    // isVisible is false for any child of a hidden window, so without this call the productShown
    // check would fail for the modes that expect true.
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
    for (const char *name : {"cbMotor", "cbBuzzer", "cbHex", "cbLoRa", "bnDump", "groupBox_3"})
        QVERIFY2(child<QWidget>(*dashboard, name)->isEnabled(), name);
    // Every mode may write something of a full read-back.
    QVERIFY(child<QPushButton>(*dashboard, "bnSave")->isEnabled());
    QCOMPARE(child<QLineEdit>(*dashboard, "edAppKey")->echoMode(), appKeyEcho);

    // Switching LoRa on opens the group in each mode. A child of an enabled group is usable unless
    // disabled itself, so for the end user the fields below must have been disabled one by one.
    child<QCheckBox>(*dashboard, "cbLoRa")->setChecked(true);
    QVERIFY(child<QGroupBox>(*dashboard, "grLoRa")->isEnabled());
    for (const char *name : {"edAppeui", "edDeveui", "edAppKey", "spPeriod", "cbLinkCheck"})
        QVERIFY2(child<QWidget>(*dashboard, name)->isEnabled() == loraFieldsEnabled, name);
}

void TestDashboardForm::loraGroupFollowsCheckBox()
{
    auto dashboard = make();
    auto *lora = child<QCheckBox>(*dashboard, "cbLoRa");
    auto *group = child<QGroupBox>(*dashboard, "grLoRa");
    lora->setChecked(true);
    QVERIFY(group->isEnabled());
    // Left unchecked before the read-back below, so that only the reply can account for the box
    // being checked afterwards.
    lora->setChecked(false);
    QVERIFY(!group->isEnabled());
    // A read-back switching LoRa on enables the group too.
    readBack(*dashboard, fullReply());
    QVERIFY(lora->isChecked());
    QVERIFY(group->isEnabled());
    // The opposite direction: a reply carrying the value 0 has to close the group that the
    // previous reply opened.
    readBack(*dashboard, replyWith(QStringLiteral("LORA:ENABLE"), QStringLiteral("LORA:ENABLE 0\r")));
    QVERIFY(!group->isEnabled());
}

void TestDashboardForm::hexDecimalSwitch()
{
    auto dashboard = make(Administrator, true);
    auto *hex = child<QCheckBox>(*dashboard, "cbHex");
    auto *id = child<QLineEdit>(*dashboard, "edSystemID");
    auto *company = child<QLineEdit>(*dashboard, "edCompanyCode");

    // Before any read-back the stored texts are empty.
    hex->setChecked(true);
    QCOMPARE(id->text(), QStringLiteral("0"));
    QCOMPARE(company->text(), QStringLiteral("0"));
    hex->setChecked(false);
    QCOMPARE(id->text(), QString());
    QCOMPARE(company->text(), QString());

    // The reply must be in place before the pending read-back is allowed to finish, since that is
    // the one that delivers it.
    badge->configReply = replyBytes(fullReply());
    finishFirstReadBack(*dashboard);
    QCOMPARE(id->text(), QStringLiteral("0X5678"));
    QCOMPARE(company->text(), QStringLiteral("0x1234"));

    // Drops the messages of the read-back and the earlier toggles, as the comparison below expects
    // exactly one line.
    LogCapture::clear();
    hex->setChecked(true);
    // Checked means decimal: 0x5678 is 5*4096 + 6*256 + 7*16 + 8 = 22136, and 0x1234 is 4096 + 512
    // + 48 + 4 = 4660.
    QCOMPARE(id->text(), QStringLiteral("22136"));
    QCOMPARE(company->text(), QStringLiteral("4660"));
    QCOMPARE(LogCapture::lines(), QStringList{"DBG default: Changing UI to int"});

    LogCapture::clear();
    hex->setChecked(false);
    // The capital X returns as it was received, so the hex view must come from the stored text.
    // Formatting the number anew would lose such differences in spelling.
    QCOMPARE(id->text(), QStringLiteral("0X5678"));
    QCOMPARE(company->text(), QStringLiteral("0x1234"));
    QCOMPARE(LogCapture::lines(), QStringList{"DBG default: Changing UI to hex"});

    // Toggling is a view change only.
    QVERIFY(!QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
                 .contains(QStringLiteral("checkstate")));
}

// The limits in these texts repeat the ranges checked in initialState, so a changed range has to
// be updated in both places.
void TestDashboardForm::toolTipAfterPress_data()
{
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

void TestDashboardForm::toolTipAfterPress()
{
    QFETCH(QString, spinBox);
    QFETCH(QString, lineEdit);
    QFETCH(QString, tip);

    auto dashboard = make();
    // spPeriod lies in the LoRa group, and a disabled widget would not react to the press. For the
    // other rows this makes no difference.
    child<QCheckBox>(*dashboard, "cbLoRa")->setChecked(true);
    dashboard->show();
    QVERIFY(QTest::qWaitForWindowExposed(dashboard.get()));
    auto *box = dashboard->findChild<QSpinBox *>(spinBox);
    auto *edit = box->findChild<QLineEdit *>(lineEdit);
    QVERIFY(edit);

    const int cursor = edit->cursorPosition();
    // Aims at the right end of the text part, where a line edit handling the press itself would
    // move its cursor behind the last character.
    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, QPoint(edit->width() - 2, edit->height() / 2));
    // Not at once, but a little later.
    QVERIFY(!QToolTip::isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
    QCOMPARE(QToolTip::text(), tip);
    // The press itself is consumed.
    QCOMPARE(edit->cursorPosition(), cursor);

    // Placed from the spin box's own corner, not its text part's: where a
    // tip shown from that corner lands.
    QVERIFY(visibleTipLabel());
    // Has to be read while the tip is still open, because the label may be gone once it is hidden.
    const QPoint shownAt = visibleTipLabel()->pos();
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    // Makes sure the position check below can tell the two corners apart. If they coincided, it
    // would pass for either.
    QVERIFY(edit->mapToGlobal(QPoint(0, 0)) != box->mapToGlobal(QPoint(0, 0)));
    // Qt shifts a tip away from the given point and keeps it on the screen. Showing a second tip
    // from the expected corner applies the same shifts, so the two positions can be compared
    // without knowing them.
    QToolTip::showText(box->mapToGlobal(QPoint(0, 0)), tip);
    QVERIFY(visibleTipLabel());
    QCOMPARE(visibleTipLabel()->pos(), shownAt);
}

void TestDashboardForm::noToolTipFromArrows()
{
    auto dashboard = make();
    dashboard->show();
    QVERIFY(QTest::qWaitForWindowExposed(dashboard.get()));
    auto *box = child<QSpinBox>(*dashboard, "sbTimeout");
    const int before = box->value();
    // The spin box's own initStyleOption is protected, so the test fills in what the style needs
    // to locate the up arrow.
    QStyleOptionSpinBox option;
    option.initFrom(box);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled;
    const QRect up = box->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, up.center());
    // Proves that the click really hit the arrow. Had it missed, the absence of a tip would say
    // nothing.
    QCOMPARE(box->value(), before + 1);
    // Something that must not happen cannot be polled for, so the test waits a fixed time with the
    // event loop running. The wait has to be longer than the tip's delay.
    QTest::qWait(1000);
    QVERIFY(!QToolTip::isVisible());
}

void TestDashboardForm::noToolTipWhenClosedFirst()
{
    auto dashboard = make();
    dashboard->show();
    QVERIFY(QTest::qWaitForWindowExposed(dashboard.get()));
    // Without a position, the press lands in the middle of the field and sets off the delayed tip.
    QTest::mousePress(
        child<QSpinBox>(*dashboard, "sbTimeout")->findChild<QLineEdit *>(QStringLiteral("timeoutEd")),
        Qt::LeftButton);
    // Destroys the dialog while its tip is still due. The wait that follows runs the event loop,
    // so a callback outliving the dialog would get its chance to show a tip or touch deleted
    // widgets.
    dashboard.reset();
    QTest::qWait(1000);
    QVERIFY(!QToolTip::isVisible());
}

// Written out instead of using QTEST_MAIN so that the environment exists before the QApplication.
// Destruction runs in reverse: test object, application, environment.
int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QApplication app(argc, argv);
    TestDashboardForm test(&environment);
    // The exit code is zero only when no test failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboardform.moc"

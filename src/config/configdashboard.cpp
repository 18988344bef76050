#include "config/configdashboard.h"
#include "ui_configdashboard.h"

#include "base/privatefile.h"
#include "base/userpreferences.h"
#include "link/configkeys.h"
#include "ops/badgelink.h"
#include "ops/configjobs.h"
#include "ops/configrules.h"
#include "ops/wording.h"
#include "ui/waitdialog.h"

#include <QDebug>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSaveFile>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

using ConfigKeys::Key;
using ConfigKeys::ValueKind;
using ConfigRules::Access;

namespace {

// The form's field of each key: the widget that shows its value, the one an
// access mode locks or hides (the group it sits in, else itself), and for a
// spin box the name given to its inner line edit.
struct FormField
{
    const char *key;
    const char *widget;
    const char *lockWidget;
    const char *lineEdit;
};

// clang-format off
constexpr FormField formFields[] = {
    // key               widget            lock widget      line edit
    {"SYSTEM:FWVS",      "edSystemFW",     nullptr,         nullptr},
    {"SENSOR:FWVERSION", "edSensorFW",     nullptr,         nullptr},
    {"SYSTEM:TIME",      "edSystemTime",   nullptr,         nullptr},
    {"SYSTEM:SERIALID",  "edSystemSerial", nullptr,         nullptr},
    {"SENSOR:TAGID",     "edSystemID",     nullptr,         nullptr},
    {"PERIPH:BUZZER",    "cbBuzzer",       nullptr,         nullptr},
    {"PERIPH:MOTOR",     "cbMotor",        nullptr,         nullptr},
    {"LORA:ENABLE",      "cbLoRa",         nullptr,         nullptr},
    {"BIST:ENABLE",      "cbBist",         "grProductCfg",  nullptr},
    {"LORA:APPEUI",      "edAppeui",       nullptr,         nullptr},
    {"LORA:DEVEUI",      "edDeveui",       nullptr,         nullptr},
    {"LORA:APPKEY",      "edAppKey",       nullptr,         nullptr},
    {"LORA:LINKCHECK",   "cbLinkCheck",    nullptr,         nullptr},
    {"MEAS:PERIOD",      "spPeriod",       nullptr,         "loraPeriod"},
    {"MEAS:MAXDIST",     "sbMaxDist",      "groupBox_2",    "maxDistEd"},
    {"MEAS:MAXTIME",     "sbMaxTime",      "groupBox_2",    "maxTimeEd"},
    {"MEAS:TIMEOUT",     "sbTimeout",      "groupBox_2",    "timeoutEd"},
};
// clang-format on

const FormField &formFieldOf(const Key &key)
{
    for (const FormField &field : formFields) {
        if (qstrcmp(field.key, key.name) == 0)
            return field;
    }
    qFatal("No dashboard field for %s", key.name);
}

QLatin1String widgetName(const Key &key)
{
    return QLatin1String(formFieldOf(key).widget);
}

// "congif": the badge tooling's established file name, kept on purpose.
const char dumpFileName[] = "./congif_dump.txt";
const char dumpLineEnd[] = "\r\n";
const char doneText[] = "Done";
// A field showing something other than what the badge sent.
const char unfitStyle[] = "background-color: #ffd8a8;";

QString unfitToolTip(const Key &key, const QString &value)
{
    switch (key.kind) {
    case ValueKind::Flag:
        return ConfigDashboard::tr(
                   "The badge reported \"%1\" for %2, which is neither 0 nor 1. It is written "
                   "back only if you change this field.")
            .arg(value, QLatin1String(key.name));
    case ValueKind::Integer:
        return ConfigDashboard::tr(
                   "The badge reported \"%1\" for %2; this field takes %3 to %4. It is written "
                   "back only if you change this field.")
            .arg(value, QLatin1String(key.name))
            .arg(key.minimum)
            .arg(key.maximum);
    case ValueKind::Time:
        return ConfigDashboard::tr("The badge reported \"%1\" for %2, which is not a date and time.")
            .arg(value, QLatin1String(key.name));
    case ValueKind::Text:
    case ValueKind::TagId:
        break;
    }
    return QString();
}

// A tool tip that holds the badge's text: shown as that text, never as
// markup the badge sent (a tool tip that looks like rich text is rendered).
QString plainToolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

// The width a line edit needs to show `count` hexadecimal digits whole: its
// text, the edit's fixed inner margin of 2 pixels a side, its text and
// contents margins and the style's frame.
int widthForHexDigits(const QLineEdit &edit, int count)
{
    const QFontMetrics metrics = edit.fontMetrics();
    int digits = 0; // measured as a whole: advances may be fractional
    for (QChar c : QStringLiteral("0123456789ABCDEF"))
        digits = qMax(digits, metrics.horizontalAdvance(QString(count, c)));
    const QMargins text = edit.textMargins();
    const QMargins contents = edit.contentsMargins();
    const int inner = digits + 2 * 2 + text.left() + text.right() + contents.left() + contents.right();
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.lineWidth =
        edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    return edit.style()
        ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner, edit.sizeHint().height()), &edit)
        .width();
}

} // namespace

ConfigDashboard::ConfigDashboard(QWidget *parent, BadgeLink &link, AccessMode mode)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ConfigDashboard>())
    , link(link)
    , waitDialog(std::make_unique<WaitDialog>(nullptr))
    , mode(mode)
{
    ui->setupUi(this);
    // A window of the dashboard's own, so that it stands above the
    // dashboard and not behind it.
    waitDialog->setParent(this, waitDialog->windowFlags() | Qt::Dialog);

    for (const Key &key : ConfigKeys::keys) {
        const FormField &form = formFieldOf(key);
        QWidget *lockable =
            findChild<QWidget *>(QLatin1String(form.lockWidget ? form.lockWidget : form.widget));
        Q_ASSERT(lockable);
        switch (ConfigRules::access(key, mode)) {
        case Access::Hidden:
            lockable->setHidden(true);
            break;
        case Access::Locked:
            if (!lockedByMode.contains(lockable))
                lockedByMode << lockable;
            lockable->setEnabled(false);
            break;
        case Access::Open:
        case Access::ReadOnly:
            break;
        }
    }
    // The application key is the badge's secret: only the administrator sees it.
    ui->edAppKey->setEchoMode(mode == Administrator ? QLineEdit::Normal : QLineEdit::Password);
    // An EUI is 16 hexadecimal digits; the group's minimum size left its
    // fields too narrow to show one whole.
    for (QLineEdit *edit : {ui->edAppeui, ui->edDeveui})
        edit->setMinimumWidth(widthForHexDigits(*edit, 16));
    // The group's own minimum width would win over what its fields need.
    ui->grLoRa->setMinimumWidth(qMax(ui->grLoRa->minimumWidth(), ui->grLoRa->minimumSizeHint().width()));

    for (const Key &key : ConfigKeys::keys) {
        if (key.kind != ValueKind::Integer)
            continue;
        auto *spinBox = findChild<QSpinBox *>(widgetName(key));
        Q_ASSERT(spinBox);
        spinBox->setRange(int(key.minimum), int(key.maximum));
    }
    for (const Key &key : ConfigKeys::keys) {
        const FormField &form = formFieldOf(key);
        if (!form.lineEdit)
            continue;
        auto *spinBox = findChild<QSpinBox *>(QLatin1String(form.widget));
        auto *lineEdit = spinBox->findChild<QLineEdit *>(QStringLiteral("qt_spinbox_lineedit"));
        Q_ASSERT(lineEdit);
        lineEdit->setObjectName(QLatin1String(form.lineEdit));
        lineEdit->installEventFilter(this);
    }
    // What the user changes is written back even where the badge's value
    // did not fit the field.
    for (const Key &key : ConfigKeys::keys) {
        if (!ConfigRules::isSettable(key))
            continue;
        if (key.kind == ValueKind::Flag) {
            connect(findChild<QCheckBox *>(widgetName(key)), &QCheckBox::toggled, this,
                    [this, &key] { fieldChangedByUser(key); });
        } else if (key.kind == ValueKind::Integer) {
            connect(findChild<QSpinBox *>(widgetName(key)), QOverload<int>::of(&QSpinBox::valueChanged), this,
                    [this, &key] { fieldChangedByUser(key); });
        }
    }
    // Nothing to save until a read-back filled the form.
    ui->bnSave->setEnabled(false);

    askForConfiguration();
    auto *clock = new QTimer(this);
    connect(clock, &QTimer::timeout, this, &ConfigDashboard::updateTime);
    clock->start(1000);
}

ConfigDashboard::~ConfigDashboard() = default;

bool ConfigDashboard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    for (const Key &key : ConfigKeys::keys) {
        const FormField &form = formFieldOf(key);
        if (!form.lineEdit || watched->objectName() != QLatin1String(form.lineEdit))
            continue;
        QWidget *spinBox = findChild<QSpinBox *>(QLatin1String(form.widget));
        const QString text = ConfigKeys::rangeHint(key);
        // Bound to the dashboard: closing it within the delay shows nothing.
        QTimer::singleShot(400, this,
                           [spinBox, text] { QToolTip::showText(spinBox->mapToGlobal(QPoint(0, 0)), text); });
        return true;
    }
    return false;
}

void ConfigDashboard::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Once the dashboard's own window is up, so that what shows now stands
    // above it.
    QMetaObject::invokeMethod(this, &ConfigDashboard::showDeferred, Qt::QueuedConnection);
}

void ConfigDashboard::showDeferred()
{
    if (!isVisible())
        return;
    if (pending != Pending::None && !waitDialog->isVisible())
        waitDialog->show();
    while (!deferredMessages.isEmpty())
        tell(deferredMessages.takeFirst());
}

void ConfigDashboard::on_cbLoRa_stateChanged(int val)
{
    ui->grLoRa->setEnabled(val != Qt::Unchecked);
}

void ConfigDashboard::on_cbHex_stateChanged(int val)
{
    if (val == Qt::Checked) {
        qDebug() << "Changing UI to int";
        ui->edSystemID->setText(ConfigKeys::hexToDecimal(uniqueIdHex));
        ui->edCompanyCode->setText(ConfigKeys::hexToDecimal(companyCodeHex));
    } else {
        qDebug() << "Changing UI to hex";
        ui->edSystemID->setText(uniqueIdHex);
        ui->edCompanyCode->setText(companyCodeHex);
    }
}

void ConfigDashboard::on_bnSave_clicked()
{
    // One reading of the clock for the whole save.
    const QDateTime now = QDateTime::currentDateTime();
    if (pending != Pending::None || !formFilled)
        return;

    // What the user changed; the rest is what the badge reported.
    QList<ConfigRules::Change> changes;
    for (const Key *key : ConfigKeys::saveOrder()) {
        if (fieldOf(*key).changed)
            changes << ConfigRules::Change{key, formValue(*key)};
    }
    auto *job = new ConfigSaveJob(link, reported, changes, mode, now, this);
    // Queued: a message box never runs inside the link's own signal.
    connect(
        job, &Job::finished, this,
        [this, job](const Outcome &outcome) {
            job->deleteLater();
            onSaveFinished(outcome, job->readBack(), false);
        },
        Qt::QueuedConnection);
    job->start();
    if (job->isFinished()) {
        // Refused before anything was sent: no wait for it.
        job->disconnect(this);
        job->deleteLater();
        onSaveFinished(job->outcome(), QStringList(), true);
        return;
    }
    decimalAtSave = ui->cbHex->isChecked();
    setPending(Pending::Saving);
}

void ConfigDashboard::on_bnDump_clicked()
{
    if (pending != Pending::None)
        return;
    askForConfiguration();
}

void ConfigDashboard::onSaveFinished(const Outcome &outcome, const QStringList &readBack, bool atOnce)
{
    if (atOnce) {
        const QString reason = Wording::configurationFailed(outcome).text;
        qDebug() << "Save refused: " << reason;
        tell(reason);
        return;
    }
    if (pending != Pending::Saving)
        return;
    setPending(Pending::None);
    switch (outcome.kind) {
    case Outcome::Kind::Done:
        // The display mode belongs to the save that the badge took.
        UserPreferences().setDecimalIds(decimalAtSave);
        qDebug() << "Save done";
        tell(QLatin1String(doneText));
        // The form then shows what the badge holds.
        if (pending == Pending::None)
            fillForm(readBack);
        return;
    case Outcome::Kind::SettingRefused:
        qDebug() << "Save refused by the badge: " << outcome.detail;
        tell(Wording::configurationFailed(outcome).text);
        return;
    case Outcome::Kind::NotKept:
        qDebug() << "Save not kept by the badge: " << outcome.key;
        tell(Wording::configurationFailed(outcome).text);
        if (pending == Pending::None)
            fillForm(readBack);
        return;
    default:
        break;
    }
    const QString reason = Wording::configurationFailed(outcome).text;
    qDebug() << "Save abandoned: " << QString::fromLatin1(linkFailureText(outcome.link));
    tell(reason);
}

void ConfigDashboard::onReadFinished(const Outcome &outcome, bool atOnce)
{
    if (atOnce) {
        const QString reason = Wording::configurationFailed(outcome).text;
        qDebug() << "Load refused: " << reason;
        setPending(Pending::None);
        tell(reason);
        return;
    }
    if (pending != Pending::Reading)
        return;
    if (outcome.ok())
        return;
    qDebug() << "Load abandoned: " << QString::fromLatin1(linkFailureText(outcome.link));
    // The form no longer shows what the badge holds.
    formFilled = false;
    setPending(Pending::None);
    tell(Wording::configurationFailed(outcome).text);
}

void ConfigDashboard::fillForm(const QStringList &configRecs)
{
    QStringList dump;
    reported = configRecs;
    fillingForm = true;
    for (const Key &key : ConfigKeys::keys) {
        const QString value = ConfigKeys::value(configRecs, key);
        Field &field = fieldOf(key);
        field.reported = !value.isNull();
        field.fits = !field.reported || ConfigRules::fits(key, value);
        field.changed = false;
        field.value = value;
        showField(key, field);

        if (key.kind == ValueKind::TagId) {
            readTagId(value, dump);
            // The port name follows the identifier, in the log and in the file.
            const QString portName = link.portName();
            ui->edComPortName->setText(portName);
            qDebug() << "System COM port name: " << portName;
            dump << QStringLiteral("System COM port name: ") + portName;
            continue;
        }

        dump << QLatin1String(key.dumpLabel) + (key.secret ? QString() : value);
        if (value.isNull()) {
            // Left as it was, disabled: the badge did not say.
            qDebug() << "Not in the configuration: " << QLatin1String(key.name);
            continue;
        }
        switch (key.kind) {
        case ValueKind::Text: {
            auto *edit = findChild<QLineEdit *>(widgetName(key));
            edit->setText(value);
            // A text longer than its field shows its start, not its end.
            edit->setCursorPosition(0);
            break;
        }
        case ValueKind::Time: {
            const QDateTime time = ConfigKeys::toTime(value);
            if (time.isValid())
                ui->edSystemTime->setDateTime(time);
            break;
        }
        case ValueKind::Flag:
            findChild<QCheckBox *>(widgetName(key))->setChecked(ConfigKeys::toFlag(value));
            break;
        case ValueKind::Integer:
            findChild<QSpinBox *>(widgetName(key))->setValue(ConfigKeys::toInteger(value));
            break;
        case ValueKind::TagId:
            break;
        }
        if (key.logLabel && !key.secret)
            qDebug() << key.logLabel << value;
    }
    fillingForm = false;

    QSaveFile file(QString::fromLatin1(dumpFileName));
    if (openPrivately(file, QIODevice::WriteOnly)) {
        file.write(dump.join(QLatin1String(dumpLineEnd)).toLocal8Bit());
        if (file.commit())
            qDebug() << "Writing finished";
    }

    formFilled =
        std::any_of(ConfigKeys::saveOrder().cbegin(), ConfigKeys::saveOrder().cend(), [this](const Key *key) {
            return key->kind != ValueKind::Time && fieldOf(*key).reported;
        });
    setPending(Pending::None);
    if (!formFilled) {
        qDebug() << "Nothing to save in the reply";
        tell(tr("The badge reported none of the settings this dashboard writes."));
    }
}

void ConfigDashboard::readTagId(const QString &value, QStringList &dump)
{
    const quint32 tagId = ConfigKeys::toTagId(value);
    const ConfigKeys::TagIdTexts texts = ConfigKeys::tagIdTexts(tagId);
    if (!value.isNull()) {
        companyCodeHex = texts.companyCodeHex;
        uniqueIdHex = texts.uniqueIdHex;
    }

    // The display mode follows the stored setting at every read-back; a
    // change of the check box rewrites the two fields once more.
    const bool decimal = UserPreferences().decimalIds();
    ui->edSystemID->setText(decimal ? ConfigKeys::hexToDecimal(uniqueIdHex) : uniqueIdHex);
    ui->edCompanyCode->setText(decimal ? ConfigKeys::hexToDecimal(companyCodeHex) : companyCodeHex);
    ui->cbHex->setChecked(decimal);

    // "hexdecimal" below is the badge tooling's established text, kept on purpose.
    if (value.isNull()) {
        // The fields keep the last identifier read; the file records none.
        qDebug() << "Not in the configuration: " << QLatin1String("SENSOR:TAGID");
        dump << QStringLiteral("SystemID in hexdecimal: ") << QStringLiteral("UniqueID in hexdecimal: ")
             << QStringLiteral("Company ID in hexdecimal: ") << QStringLiteral("UniqueID: ")
             << QStringLiteral("Company ID: ");
        return;
    }
    qDebug() << "System ID: " << value;
    qDebug() << "System Unique ID: " << (tagId & 0xffffu);
    qDebug() << "Company code: " << (tagId >> 16);
    qDebug() << "System ID in hex: " << texts.hex;
    qDebug() << "System Unique ID in hex: " << uniqueIdHex;
    qDebug() << "Company code in hex: " << companyCodeHex;
    dump << QStringLiteral("SystemID in hexdecimal: ") + texts.hex
         << QStringLiteral("UniqueID in hexdecimal: ") + uniqueIdHex
         << QStringLiteral("Company ID in hexdecimal: ") + companyCodeHex
         << QStringLiteral("UniqueID: ") + ConfigKeys::hexToDecimal(uniqueIdHex)
         << QStringLiteral("Company ID: ") + ConfigKeys::hexToDecimal(companyCodeHex);
}

void ConfigDashboard::showField(const Key &key, const Field &field)
{
    for (QWidget *widget : widgetsOf(key)) {
        if (!field.reported) {
            widget->setEnabled(false);
            widget->setToolTip(tr("The badge did not report %1.").arg(QLatin1String(key.name)));
            widget->setStyleSheet(QString());
            continue;
        }
        widget->setEnabled(!lockedByMode.contains(widget));
        widget->setToolTip(field.fits ? QString() : plainToolTip(unfitToolTip(key, field.value)));
        widget->setStyleSheet(field.fits ? QString() : QString::fromLatin1(unfitStyle));
    }
}

void ConfigDashboard::fieldChangedByUser(const Key &key)
{
    if (fillingForm)
        return;
    Field &field = fieldOf(key);
    field.changed = true;
    if (field.reported && !field.fits) {
        // The field now holds the user's value, which it shows as it is.
        for (QWidget *widget : widgetsOf(key)) {
            widget->setToolTip(QString());
            widget->setStyleSheet(QString());
        }
    }
}

QList<QWidget *> ConfigDashboard::widgetsOf(const Key &key) const
{
    QList<QWidget *> widgets{findChild<QWidget *>(widgetName(key))};
    if (key.kind == ValueKind::TagId)
        widgets << ui->edCompanyCode;
    return widgets;
}

QString ConfigDashboard::formValue(const Key &key) const
{
    if (key.kind == ValueKind::Flag)
        return findChild<QCheckBox *>(widgetName(key))->isChecked() ? QStringLiteral("1")
                                                                    : QStringLiteral("0");
    // What the spin box displays (plain decimal digits, English locale, no
    // group separators), also before it was ever shown.
    Q_ASSERT(key.kind == ValueKind::Integer);
    return QString::number(findChild<QSpinBox *>(widgetName(key))->value());
}

ConfigDashboard::Field &ConfigDashboard::fieldOf(const Key &key)
{
    return fields[size_t(&key - ConfigKeys::keys.data())];
}

void ConfigDashboard::updateTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    ui->edSystemTime->setDateTime(
        QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second())));
}

void ConfigDashboard::askForConfiguration()
{
    // Save stays off until this read-back has filled the form.
    formFilled = false;
    auto *job = new ConfigReadJob(link, this);
    // Queued: a message box never runs inside the link's own signal.
    connect(
        job, &Job::finished, this,
        [this, job](const Outcome &outcome) {
            job->deleteLater();
            if (outcome.ok() && pending == Pending::Reading)
                fillForm(job->lines());
            else
                onReadFinished(outcome, false);
        },
        Qt::QueuedConnection);
    job->start();
    if (job->isFinished()) {
        job->disconnect(this);
        job->deleteLater();
        onReadFinished(job->outcome(), true);
        return;
    }
    setPending(Pending::Reading);
}

void ConfigDashboard::setPending(Pending state)
{
    // Disabling the button that has the focus moves the focus on; a
    // keyboard user finds it back on that button once the request ended.
    QWidget *focused = focusWidget();
    if (focused == ui->bnDump || focused == ui->bnSave)
        buttonWithFocus = static_cast<QPushButton *>(focused);
    pending = state;
    ui->bnDump->setEnabled(state == Pending::None);
    ui->bnSave->setEnabled(state == Pending::None && formFilled);
    if (state == Pending::None) {
        waitDialog->hide();
        if (buttonWithFocus && buttonWithFocus->isEnabled())
            buttonWithFocus->setFocus();
        buttonWithFocus = nullptr;
        return;
    }
    waitDialog->clearReceived();
    // Before the dashboard is on screen, its show puts the wait up.
    if (isVisible())
        waitDialog->show();
}

void ConfigDashboard::tell(const QString &text)
{
    if (!isVisible()) {
        deferredMessages << text;
        return;
    }
    QMessageBox box(this);
    box.setWindowTitle(windowTitle());
    box.setText(text);
    box.exec();
}

void openConfigDashboard(QWidget *parent, BadgeLink &link, AccessMode mode)
{
    ConfigDashboard dashboard(parent, link, mode);
    dashboard.exec();
}

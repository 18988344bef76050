#include "config/configdashboard.h"
#include "ui_configdashboard.h"

#include "config/configkeys.h"
#include "link/protocol.h"
#include "ui/waitdialog.h"

#include <QDebug>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSaveFile>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QToolTip>

using ConfigKeys::Key;
using ConfigKeys::ValueKind;

namespace {
const char dumpFileName[] = "./congif_dump.txt";
const char checkStateKey[] = "checkstate";
const char dumpLineEnd[] = "\r\n";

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

ConfigDashboard::ConfigDashboard(QWidget *parent, Protocol *link, AccessMode mode)
    : QDialog(parent)
    , ui(new Ui::ConfigDashboard)
    , link(link)
    , waitDialog(new WaitDialog(nullptr))
    , store(new QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log")))
{
    ui->setupUi(this);

    ui->grProductCfg->setHidden(mode == SuperUser);
    if (mode == EndUser) {
        const QList<QWidget *> locked{ui->groupBox_2, ui->grProductCfg, ui->edAppKey,   ui->edAppeui,
                                      ui->edDeveui,   ui->spPeriod,     ui->cbLinkCheck};
        for (QWidget *widget : locked)
            widget->setEnabled(false);
    }
    // The application key is the badge's secret: only the administrator sees it.
    ui->edAppKey->setEchoMode(mode == Administrator ? QLineEdit::Normal : QLineEdit::Password);
    // An EUI is 16 hexadecimal digits; the group's minimum size left its
    // fields too narrow to show one whole.
    for (QLineEdit *edit : {ui->edAppeui, ui->edDeveui})
        edit->setMinimumWidth(widthForHexDigits(*edit, 16));
    // The group's own minimum width would win over what its fields need.
    ui->grLoRa->setMinimumWidth(qMax(ui->grLoRa->minimumWidth(), ui->grLoRa->minimumSizeHint().width()));

    if (link) {
        connect(link, &Protocol::dumpConfigDone, this, &ConfigDashboard::onDumpConfigDone);
        connect(link, &Protocol::operationAbandoned, this, [this](const QString &) {
            waitDialog->hide();
            tell(QStringLiteral("The badge did not answer."));
        });
        askForConfiguration();
        auto *clock = new QTimer(this);
        connect(clock, &QTimer::timeout, this, &ConfigDashboard::updateTime);
        clock->start(1000);
    }

    for (const Key &key : ConfigKeys::keys) {
        if (key.kind != ValueKind::Integer)
            continue;
        auto *spinBox = findChild<QSpinBox *>(QLatin1String(key.widget));
        Q_ASSERT(spinBox);
        spinBox->setRange(int(key.minimum), int(key.maximum));
    }
    for (const Key &key : ConfigKeys::keys) {
        if (!key.lineEdit)
            continue;
        auto *spinBox = findChild<QSpinBox *>(QLatin1String(key.widget));
        auto *lineEdit = spinBox->findChild<QLineEdit *>(QStringLiteral("qt_spinbox_lineedit"));
        Q_ASSERT(lineEdit);
        lineEdit->setObjectName(QLatin1String(key.lineEdit));
        lineEdit->installEventFilter(this);
    }
}

ConfigDashboard::~ConfigDashboard()
{
    delete ui;
    delete waitDialog;
    delete store;
}

bool ConfigDashboard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    for (const Key &key : ConfigKeys::keys) {
        if (!key.lineEdit || watched->objectName() != QLatin1String(key.lineEdit))
            continue;
        QWidget *spinBox = findChild<QSpinBox *>(QLatin1String(key.widget));
        const QString text = ConfigKeys::rangeHint(key);
        // Bound to the dashboard: closing it within the delay shows nothing.
        QTimer::singleShot(400, this,
                           [spinBox, text] { QToolTip::showText(spinBox->mapToGlobal(QPoint(0, 0)), text); });
        return true;
    }
    return false;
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
    const QString now = ConfigKeys::timeText(QDateTime::currentDateTime());
    if (!link)
        return;

    QStringList lines;
    for (const Key *key : ConfigKeys::saveOrder()) {
        QString value;
        switch (key->kind) {
        case ValueKind::Flag:
            value = findChild<QCheckBox *>(QLatin1String(key->widget))->isChecked() ? QStringLiteral("1")
                                                                                    : QStringLiteral("0");
            break;
        case ValueKind::Integer:
            // What the spin box displays (plain decimal digits, English
            // locale, no group separators), also before it was ever shown.
            value = QString::number(findChild<QSpinBox *>(QLatin1String(key->widget))->value());
            break;
        case ValueKind::Time:
            value = now;
            break;
        case ValueKind::Text:
        case ValueKind::TagId:
            Q_UNREACHABLE();
        }
        lines << ConfigKeys::setLine(key->name, value);
    }

    store->setValue(QLatin1String(checkStateKey), ui->cbHex->isChecked());

    // The link sends nothing while its port is closed or the badge locked;
    // "Done" would then be a lie.
    if (!linkReady()) {
        tell(QStringLiteral("Device not connected"));
        return;
    }
    link->saveConfig(lines);
    tell(QStringLiteral("Done"));
}

void ConfigDashboard::on_bnDump_clicked()
{
    if (!link)
        return;
    if (!linkReady()) {
        tell(QStringLiteral("Device not connected"));
        return;
    }
    askForConfiguration();
}

void ConfigDashboard::onDumpConfigDone(QStringList configRecs)
{
    QStringList dump;
    for (const Key &key : ConfigKeys::keys) {
        const QString value = ConfigKeys::value(configRecs, key);
        if (key.kind == ValueKind::TagId) {
            readTagId(value, dump);
            // The port name follows the identifier, in the log and in the file.
            const QString portName = link ? link->portName() : QString();
            ui->edComPortName->setText(portName);
            qDebug() << "System COM port name: " << portName;
            dump << QStringLiteral("System COM port name: ") + portName;
            continue;
        }

        dump << QLatin1String(key.dumpLabel) + (key.secret ? QString() : value);
        if (value.isNull()) {
            // Left as it was: the badge did not say.
            qDebug() << "Not in the configuration: " << QLatin1String(key.name);
            continue;
        }
        switch (key.kind) {
        case ValueKind::Text: {
            auto *edit = findChild<QLineEdit *>(QLatin1String(key.widget));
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
            findChild<QCheckBox *>(QLatin1String(key.widget))->setChecked(ConfigKeys::toFlag(value));
            break;
        case ValueKind::Integer:
            findChild<QSpinBox *>(QLatin1String(key.widget))->setValue(ConfigKeys::toInteger(value));
            break;
        case ValueKind::TagId:
            break;
        }
        if (key.logLabel && !key.secret)
            qDebug() << key.logLabel << value;
    }

    QSaveFile file(QString::fromLatin1(dumpFileName));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(dump.join(QLatin1String(dumpLineEnd)).toLocal8Bit());
        if (file.commit())
            qDebug() << "Writing finished";
    }

    waitDialog->hide();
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
    const bool decimal = store->value(QLatin1String(checkStateKey), false).toBool();
    ui->edSystemID->setText(decimal ? ConfigKeys::hexToDecimal(uniqueIdHex) : uniqueIdHex);
    ui->edCompanyCode->setText(decimal ? ConfigKeys::hexToDecimal(companyCodeHex) : companyCodeHex);
    ui->cbHex->setChecked(decimal);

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

void ConfigDashboard::updateTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    ui->edSystemTime->setDateTime(
        QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second())));
}

bool ConfigDashboard::linkReady() const
{
    return link && link->isOpen() && link->isUnlocked();
}

void ConfigDashboard::askForConfiguration()
{
    // The link drops the request while its port is closed or the badge
    // locked; no answer would ever hide the wait dialog then.
    if (linkReady())
        waitDialog->show();
    link->dumpConfig();
}

void ConfigDashboard::tell(const QString &text)
{
    QMessageBox box;
    box.setWindowTitle(windowTitle());
    box.setText(text);
    box.exec();
}

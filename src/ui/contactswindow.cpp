#include "ui/contactswindow.h"
#include "ui_contactswindow.h"

#include "export/contactsmodel.h"
#include "ui/recorddelivery.h"

#include <KPlotAxis>
#include <KPlotObject>
#include <KPlotWidget>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QToolTip>

#include <algorithm>

namespace {

// The plot's frame: room for the count labels on the left.
constexpr int leftPadding = 48;
constexpr int rightPadding = 12;
constexpr int topPadding = 10;
constexpr int bottomPadding = 8;
constexpr double barWidth = 0.8; // of a day

const QColor barColor(0x3a, 0x7b, 0xc8);
const QColor highlightColor(0xe0, 0x8a, 0x1e);

QString duration(qint64 minutes)
{
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

ContactsWindow::ContactsWindow(AccessMode mode, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::ContactsWindow>())
    , mode(mode)
    , model(new ContactsModel(this))
    , filter(new ContactsFilterModel(this))
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);

    filter->setContactsModel(model);
    ui->tableContacts->setModel(filter);
    QHeaderView *header = ui->tableContacts->horizontalHeader();
    // Sizing columns to their contents would read every row.
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setMinimumSectionSize(
        QFontMetrics(header->font()).horizontalAdvance(QStringLiteral("Duration (min)")) + 24);
    const QFontMetrics metrics(ui->tableContacts->font());
    header->setSortIndicator(-1, Qt::AscendingOrder);
    ui->tableContacts->setSortingEnabled(true);
    ui->tableContacts->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);

    KPlotWidget *plot = ui->plotDays;
    plot->setBackgroundColor(palette().color(QPalette::Base));
    plot->setForegroundColor(palette().color(QPalette::Text));
    plot->setShowGrid(false);
    plot->setAntialiasing(true);
    plot->setObjectToolTipShown(false);
    plot->setLeftPadding(leftPadding);
    plot->setRightPadding(rightPadding);
    plot->setTopPadding(topPadding);
    plot->setBottomPadding(bottomPadding);
    // Its numbers would be day offsets: the span's dates are shown below it.
    plot->axis(KPlotWidget::BottomAxis)->setVisible(false);
    plot->axis(KPlotWidget::LeftAxis)->setTickLabelFormat('f', 0, 0);
    plot->axis(KPlotWidget::TopAxis)->setVisible(false);
    plot->axis(KPlotWidget::RightAxis)->setVisible(false);
    plot->installEventFilter(this);

    connect(ui->edFrom, &QDateEdit::dateChanged, this, &ContactsWindow::onDatesEdited);
    connect(ui->edTo, &QDateEdit::dateChanged, this, &ContactsWindow::onDatesEdited);
    connect(filter, &QAbstractItemModel::rowsInserted, this, &ContactsWindow::updateShown);
    connect(filter, &QAbstractItemModel::rowsRemoved, this, &ContactsWindow::updateShown);
    connect(filter, &QAbstractItemModel::modelReset, this, &ContactsWindow::updateShown);
    connect(filter, &QAbstractItemModel::layoutChanged, this, &ContactsWindow::updateShown);

    ui->bnSaveCsv->setEnabled(false);
    ui->bnSendToHr->setEnabled(false);
    ui->cbDates->setEnabled(false);
    ui->edTag->setEnabled(false);
    updateChart();
    updateShown();
}

ContactsWindow::ContactsWindow(const QList<Record> &records, bool decimalIds, AccessMode mode,
                               QWidget *parent)
    : ContactsWindow(mode, parent)
{
    // The list's CSV is CsvExport::build's, byte for byte: what Download and
    // Send to HR deliver.
    load(ContactList::fromRecords(records, decimalIds), tr("Contacts"));
}

ContactsWindow::~ContactsWindow() = default;

bool ContactsWindow::openCsv(const QString &fileName)
{
    const QString shownName = QDir::toNativeSeparators(fileName);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Contacts file not opened: " << fileName << file.errorString();
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        tr("\"%1\" could not be read: %2").arg(shownName, file.errorString()),
                        QMessageBox::Ok, this);
        box.exec();
        return false;
    }
    QString error;
    ContactList contacts = ContactList::fromCsv(file.readAll(), &error);
    if (!error.isEmpty()) {
        qDebug() << "Contacts file not loaded: " << fileName << error;
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        tr("\"%1\" is not a contacts file written by this tool.\n\n%2").arg(shownName, error),
                        QMessageBox::Ok, this);
        box.exec();
        return false;
    }
    load(std::move(contacts), tr("Contacts - %1").arg(QFileInfo(fileName).fileName()));
    return true;
}

void ContactsWindow::load(ContactList contacts, const QString &title)
{
    // A new span: its dates are set below.
    ui->cbDates->setChecked(false);
    model->setContacts(std::move(contacts));
    const ContactList &list = model->contacts();
    loaded = true;
    setWindowTitle(title);

    const QLocale &numbers = locale();
    QStringList parts;
    const auto part = [&](const QString &value, const QString &what) {
        parts << QStringLiteral("<b>%1</b> %2").arg(value, what);
    };
    if (list.records() >= 0)
        part(numbers.toString(list.records()), list.records() == 1 ? tr("record") : tr("records"));
    part(numbers.toString(list.size()), list.size() == 1 ? tr("contact") : tr("contacts"));
    part(numbers.toString(list.distinctContactTags()),
         list.distinctContactTags() == 1 ? tr("contact tag") : tr("contact tags"));
    part(duration(list.totalMinutes()), tr("total contact time"));
    if (list.undated() > 0)
        part(numbers.toString(list.undated()), tr("without a valid date"));
    ui->labelSummary->setText(parts.join(QStringLiteral(" &nbsp;&middot;&nbsp; ")));

    ui->bnSaveCsv->setEnabled(true);
    ui->bnSendToHr->setEnabled(true);
    ui->edTag->setEnabled(true);
    updateChart();
    updateShown();
}

void ContactsWindow::updateChart()
{
    KPlotWidget *plot = ui->plotDays;
    plot->removeAllPlotObjects();
    highlight = nullptr;
    const QVector<ContactList::DayCount> &days = model->contacts().days();
    if (days.isEmpty()) {
        firstDay = lastDay = QDate();
        plot->axis(KPlotWidget::LeftAxis)->setVisible(false);
        plot->update();
        ui->labelFirstDay->clear();
        ui->labelLastDay->clear();
        ui->labelDayHint->setText(loaded ? tr("No contact has a valid date.") : QString());
        ui->cbDates->setEnabled(false);
        return;
    }
    plot->axis(KPlotWidget::LeftAxis)->setVisible(true);
    firstDay = days.first().day;
    lastDay = days.last().day;
    const qint64 span = firstDay.daysTo(lastDay) + 1;
    int most = 0;
    auto *bars = new KPlotObject(barColor, KPlotObject::Bars);
    bars->setBarPen(QPen(barColor.darker(120), 0));
    bars->setBarBrush(barColor);
    for (const ContactList::DayCount &count : days) {
        bars->addPoint(double(firstDay.daysTo(count.day)), count.contacts, QString(), barWidth);
        most = std::max(most, count.contacts);
    }
    plot->addPlotObject(bars);
    auto *baseline = new KPlotObject(palette().color(QPalette::Text), KPlotObject::Lines, 1);
    baseline->addPoint(-0.5, 0);
    baseline->addPoint(double(span) - 0.5, 0);
    plot->addPlotObject(baseline);
    highlight = new KPlotObject(highlightColor, KPlotObject::Bars);
    highlight->setBarPen(QPen(highlightColor.darker(120), 0));
    highlight->setBarBrush(highlightColor);
    plot->addPlotObject(highlight);
    plot->setLimits(-0.5, double(span) - 0.5, 0, most * 1.08);

    const QString dateFormat = QStringLiteral("ddd yyyy-MM-dd");
    ui->labelFirstDay->setText(locale().toString(firstDay, dateFormat));
    ui->labelLastDay->setText(locale().toString(lastDay, dateFormat));
    spanText = tr("%1 days, %2 with contacts. Click a day to show its contacts.")
                   .arg(locale().toString(span), locale().toString(days.size()));
    ui->labelDayHint->setText(spanText);

    // The date fields cannot go beyond the year 9999.
    const QDate maxEdit = ui->edFrom->maximumDate();
    const QDate from = std::min(firstDay, maxEdit);
    const QDate to = std::min(lastDay, maxEdit);
    for (QDateEdit *edit : {ui->edFrom, ui->edTo}) {
        const QSignalBlocker blocker(edit);
        edit->setDateRange(from, to);
    }
    {
        const QSignalBlocker blockFrom(ui->edFrom);
        const QSignalBlocker blockTo(ui->edTo);
        ui->edFrom->setDate(from);
        ui->edTo->setDate(to);
    }
    ui->cbDates->setEnabled(true);
}

int ContactsWindow::contactsOn(const QDate &day) const
{
    const QVector<ContactList::DayCount> &days = model->contacts().days();
    const auto at =
        std::lower_bound(days.cbegin(), days.cend(), day,
                         [](const ContactList::DayCount &d, const QDate &x) { return d.day < x; });
    return at != days.cend() && at->day == day ? at->contacts : 0;
}

void ContactsWindow::updateShown()
{
    const ContactList &list = model->contacts();
    if (!loaded) {
        ui->labelShown->clear();
        return;
    }
    ui->labelShown->setText(tr("Showing %1 of %2 contacts")
                                .arg(locale().toString(filter->rowCount()), locale().toString(list.size())));

    // The day shown alone is marked in the chart and named below it.
    if (!highlight)
        return;
    highlight->clearPoints();
    const QDate day = ui->edFrom->date();
    if (ui->cbDates->isChecked() && day == ui->edTo->date()) {
        const int contacts = contactsOn(day);
        if (contacts > 0)
            highlight->addPoint(double(firstDay.daysTo(day)), contacts, QString(), barWidth);
        ui->labelDayHint->setText(tr("%1: %2 %3. All days shows every contact.")
                                      .arg(locale().toString(day, QStringLiteral("ddd yyyy-MM-dd")),
                                           locale().toString(contacts),
                                           contacts == 1 ? tr("contact") : tr("contacts")));
    } else {
        ui->labelDayHint->setText(spanText);
    }
    ui->plotDays->update();
}

QDate ContactsWindow::dayAt(const QPoint &plotPosition) const
{
    const KPlotWidget *plot = ui->plotDays;
    const QRect pixels = plot->pixRect();
    const int x = plotPosition.x() - leftPadding;
    const int y = plotPosition.y() - topPadding;
    if (!firstDay.isValid() || pixels.width() <= 0 || x < 0 || x > pixels.width() || y < 0 ||
        y > pixels.height())
        return QDate();
    const QRectF data = plot->dataRect();
    const qint64 offset = qRound64(data.left() + x * data.width() / pixels.width());
    const QDate day = firstDay.addDays(offset);
    return offset >= 0 && day <= lastDay ? day : QDate();
}

QPoint ContactsWindow::dayPosition(const QDate &day) const
{
    const KPlotWidget *plot = ui->plotDays;
    const QPointF at =
        plot->mapToWidget(QPointF(double(firstDay.daysTo(day)), plot->dataRect().center().y()));
    return QPoint(leftPadding + qRound(at.x()), topPadding + qRound(at.y()));
}

bool ContactsWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != ui->plotDays)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QDate day = dayAt(mouse->pos());
        if (mouse->button() == Qt::LeftButton && day.isValid())
            showDay(day);
        return true;
    }
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QDate day = dayAt(help->pos());
        if (day.isValid()) {
            const int contacts = contactsOn(day);
            QToolTip::showText(help->globalPos(),
                               tr("%1: %2 %3")
                                   .arg(locale().toString(day, QStringLiteral("ddd yyyy-MM-dd")),
                                        locale().toString(contacts),
                                        contacts == 1 ? tr("contact") : tr("contacts")),
                               ui->plotDays);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ContactsWindow::showDay(const QDate &day)
{
    {
        const QSignalBlocker blockFrom(ui->edFrom);
        const QSignalBlocker blockTo(ui->edTo);
        const QSignalBlocker blockCheck(ui->cbDates);
        ui->edFrom->setDate(day);
        ui->edTo->setDate(day);
        ui->cbDates->setChecked(true);
    }
    on_cbDates_toggled(true);
}

void ContactsWindow::on_cbDates_toggled(bool checked)
{
    ui->edFrom->setEnabled(checked);
    ui->edTo->setEnabled(checked);
    ui->bnAllDays->setEnabled(checked);
    onDatesEdited();
}

void ContactsWindow::onDatesEdited()
{
    if (ui->cbDates->isChecked())
        filter->setDateRange(ui->edFrom->date(), ui->edTo->date());
    else
        filter->clearDateRange();
    updateShown();
}

void ContactsWindow::on_bnAllDays_clicked()
{
    ui->cbDates->setChecked(false);
}

void ContactsWindow::on_edTag_textChanged(const QString &text)
{
    filter->setTagFilter(text);
    updateShown();
}

void ContactsWindow::on_bnOpenCsv_clicked()
{
    const QString fileName = QFileDialog::getOpenFileName(
        this, tr("Open CSV"), QString(), tr("Comma separated values (*.csv);;All files (*)"));
    if (!fileName.isEmpty())
        openCsv(fileName);
}

void ContactsWindow::on_bnSaveCsv_clicked()
{
    RecordDelivery::saveAs(this, model->contacts().csv());
}

void ContactsWindow::on_bnSendToHr_clicked()
{
    if (mode == EndUser) {
        QMessageBox box(this);
        box.setWindowTitle(windowTitle());
        box.setText(QStringLiteral("User not allowed."));
        box.exec();
        return;
    }
    RecordDelivery::mail(this, model->contacts().csv());
}

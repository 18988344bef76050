/*
 * Shows a contact list as a summary line, bar chart, tag table and filtered contact table, and
 * hands its CSV to a file or a mail. New contacts enter through load, which resets the filters and
 * the chart's span. Date changes from bars, drags, zoom steps or date fields end in applyDates,
 * which derives the filter's range, the checkbox and the fields from the chart. Tag changes go to
 * the filter first and then through recountChart, which redraws the bars and ends in applyDates
 * too. Widgets set by code are mostly wrapped in signal blockers, because their slots would
 * otherwise start the same chain again.
 */
#include "ui/contactswindow.h"
#include "ui_contactswindow.h"

#include "export/contactsmodel.h"
#include "export/tagsummary.h"
#include "ops/rights.h"
#include "ops/storejobs.h"
#include "ui/contactchart.h"
#include "ui/datefield.h"
#include "ui/messages.h"
#include "ui/recorddelivery.h"
#include "ui/windowbasics.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSet>
#include <QSortFilterProxyModel>

#include <algorithm>

using ContactView::Grouping;

namespace {

const QString dayFormat = QStringLiteral("ddd yyyy-MM-dd");

} // namespace

ContactsWindow::ContactsWindow(AccessMode mode, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::ContactsWindow>())
    , mode(mode)
    , model(new ContactsModel(this))
    , filter(new ContactsFilterModel(this))
    , tags(new TagSummary(this))
    , tagsSorted(new QSortFilterProxyModel(this))
    , whyNoTrace(tr("Tracing needs an encounters store and the Administrator or Super user mode."))
    , traceAction(new QAction(tr("Trace this tag..."), this))
{
    // setupUi also connects the slots named on_<widget>_<signal>, so those have no connect call
    // here; the connections below are for the other slots.
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // The desktop's usual keys for the window's actions, named in their tips.
    WindowBasics::closeWithKeys(this);
    WindowBasics::giveKeys(ui->bnSaveCsv, QKeySequence::keyBindings(QKeySequence::Save),
                           tr("Saves every contact of the window as a CSV file"));
    WindowBasics::giveKeys(ui->bnOpenCsv, QKeySequence::keyBindings(QKeySequence::Open),
                           tr("Shows the contacts of a CSV file this tool wrote"));
    ui->bnClose->setToolTip(WindowBasics::tipWithKey(tr("Closes the window"), QKeySequence(Qt::Key_Escape)));
    WindowBasics::giveKeys(traceAction, {traceKey});
    addAction(traceAction);

    // The filter gets its source before the view gets the filter, and the view must have its model
    // before selectionModel() is used further down, since setModel gives the view a new selection
    // model.
    filter->setContactsModel(model);
    ui->tableContacts->setModel(filter);
    QHeaderView *header = ui->tableContacts->horizontalHeader();
    // Sizing columns to their contents would read every row.
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setMinimumSectionSize(
        QFontMetrics(header->font()).horizontalAdvance(QStringLiteral("Duration (min)")) + 24);
    const QFontMetrics metrics(ui->tableContacts->font());
    // Enabling sorting sorts at once by the column of the sort indicator. Setting the indicator to
    // -1 first keeps the rows in their source order.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    ui->tableContacts->setSortingEnabled(true);
    ui->tableContacts->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);

    tagsSorted->setSourceModel(tags);
    tagsSorted->setSortRole(TagSummary::SortRole);
    ui->tableTags->setModel(tagsSorted);
    // The most time first until a header is clicked.
    ui->tableTags->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    ui->tableTags->setSortingEnabled(true);
    // Mouse events of an item view arrive at its viewport, so the filter is installed there and
    // not on the table itself.
    ui->tableTags->viewport()->installEventFilter(this);
    connect(ui->tableTags->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ContactsWindow::onTagSelectionChanged);
    ui->tableTags->verticalHeader()->setDefaultSectionSize(metrics.height() + 4);
    const auto widthOf = [&](const char *sample) {
        return metrics.horizontalAdvance(QLatin1String(sample)) + 16;
    };
    // Widths come from sample texts plus a margin of 16 pixels, so they follow the font without
    // looking at any row.
    ui->tableTags->setColumnWidth(TagSummary::Tag, std::max(widthOf("Contact tag"), widthOf("0X0000088D")));
    ui->tableTags->setColumnWidth(TagSummary::Contacts, widthOf("Contacts"));
    ui->tableTags->setColumnWidth(TagSummary::Minutes, widthOf("999,999"));
    ui->tableTags->setColumnWidth(TagSummary::First, widthOf("2026-03-13 09:15"));

    ContactChart *chart = ui->plotDays;
    chart->setBackgroundColor(palette().color(QPalette::Base));
    chart->setForegroundColor(palette().color(QPalette::Text));
    connect(chart, &ContactChart::periodClicked, this, &ContactsWindow::onPeriodClicked);
    connect(chart, &ContactChart::rangeDragged, this, &ContactsWindow::onRangeDragged);
    connect(chart, &ContactChart::plotWidthChanged, this, &ContactsWindow::onPlotWidthChanged);

    // Filling the fields just below does not reach onDatesEdited: DateField::bind sets them with
    // their signals blocked, and the slot returns anyway while the date checkbox is off.
    connect(ui->edFrom, &QDateEdit::dateChanged, this, &ContactsWindow::onDatesEdited);
    connect(ui->edTo, &QDateEdit::dateChanged, this, &ContactsWindow::onDatesEdited);
    // Until a file is open, the fields offer every day.
    DateField::bind(ui->edFrom, ui->edTo, QDate(), QDate(), QDate::currentDate(), QDate::currentDate());
    // The count line depends on the filter's rows, so whatever adds, removes or resets them
    // refreshes it, whoever caused the change.
    connect(filter, &QAbstractItemModel::rowsInserted, this, &ContactsWindow::updateShown);
    connect(filter, &QAbstractItemModel::rowsRemoved, this, &ContactsWindow::updateShown);
    connect(filter, &QAbstractItemModel::modelReset, this, &ContactsWindow::updateShown);
    connect(filter, &QAbstractItemModel::layoutChanged, this, &ContactsWindow::updateShown);

    connect(ui->tableContacts->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ContactsWindow::updateTraceAction);
    connect(traceAction, &QAction::triggered, this, &ContactsWindow::on_bnTrace_clicked);

    // load turns Save, Send and the tag field on; the date checkbox is left to drawChart, which
    // enables it only when there is a valid span.
    ui->bnSaveCsv->setEnabled(false);
    ui->bnSendToHr->setEnabled(false);
    ui->cbDates->setEnabled(false);
    ui->edTag->setEnabled(false);
    ui->labelStore->hide();
    // With no span yet, this clears the day labels and switches the grouping buttons off.
    drawChart(Grouping::Day);
    updateShown();
}

// The delegated constructor has finished building the empty window before load runs, which needs
// all widgets and models in place. fileBaseName stays empty here, so Save CSV falls back to a
// suggested name.
ContactsWindow::ContactsWindow(const RecordList &records, bool decimalIds, AccessMode mode, QWidget *parent)
    : ContactsWindow(mode, parent)
{
    // The list's CSV is CsvExport::build's, byte for byte: what Download and
    // Send to HR deliver.
    load(ContactList::fromRecords(records, decimalIds), tr("Contacts"));
}

// Defined here, where Ui::ContactsWindow is a complete type; the unique_ptr in the header has only
// a forward declaration and could not delete it there.
ContactsWindow::~ContactsWindow() = default;

void ContactsWindow::showEvent(QShowEvent *event)
{
    // Show events come again whenever the window is hidden and shown. Placing it only the first
    // time leaves it where the user has moved it since.
    if (!placed) {
        placed = true;
        WindowBasics::placeOnScreen(this);
    }
    QWidget::showEvent(event);
}

void ContactsWindow::setTracing(const TraceOpener &open, const QString &whyNot)
{
    openTrace = open;
    whyNoTrace = whyNot;
    updateTraceAction();
}

void ContactsWindow::setStoreNote(const QString &text, bool warning)
{
    ui->labelStore->setText(text);
    // Starting from the window's own palette each time drops the red of an earlier warning when a
    // plain note follows.
    QPalette colours = palette();
    if (warning)
        colours.setColor(QPalette::WindowText, QColor(0xa8, 0x1c, 0x1c));
    ui->labelStore->setPalette(colours);
    ui->labelStore->setVisible(!text.isEmpty());
}

// Several selected rows still give a tag if they share it: rows with tags 7 and 7 give 7, while 7
// and 9 give -1. With no row selected the result is the filter's tag, which is -1 when none is
// chosen.
int ContactsWindow::selectedContactTag() const
{
    QSet<int> found;
    const QModelIndexList rows = ui->tableContacts->selectionModel()->selectedRows();
    // No contact selected: the tag chosen in the tag table.
    if (rows.isEmpty())
        return filter->contactTag();
    for (const QModelIndex &index : rows) {
        // The view's indexes count filtered and sorted rows; they must be mapped to the source
        // before they can address a row of the contact list.
        found.insert(model->contacts().row(filter->mapToSource(index).row()).contactTag);
        if (found.size() > 1)
            return -1;
    }
    return found.isEmpty() ? -1 : *found.cbegin();
}

// Must run after every change of the opener, the selection, the chosen tag or the names, since the
// action and the button keep what was last set. The order of the cases matters: a missing opener
// explains itself before a missing selection does.
void ContactsWindow::updateTraceAction()
{
    const int tag = selectedContactTag();
    const bool on = openTrace && tag >= 0;
    QString tip;
    if (!openTrace)
        tip = whyNoTrace;
    else if (tag < 0)
        tip = tr("Select a contact to trace its contact tag.");
    else
        tip = tr("Who met contact tag %1, and whom did they meet?").arg(tagText(tag));
    traceAction->setEnabled(on);
    traceAction->setToolTip(tip);
    ui->bnTrace->setEnabled(on);
    ui->bnTrace->setToolTip(on ? WindowBasics::tipWithKey(tip, traceKey) : tip);
}

QString ContactsWindow::tagText(int tag) const
{
    // A tag in the summary is written as the list's own field has it, taken from one of the rows
    // that carry it; a tag that is not listed falls back to its plain decimal number. Callers pass
    // a tag of 0 or more, as -1 would wrap in quint16.
    const int row = tags->rowOf(tag);
    return tags->tagText(quint16(tag), row < 0 ? QString::number(tag)
                                               : QString(model->contacts().field(tags->total(row).anyRow,
                                                                                 ContactList::ContactTag)));
}

void ContactsWindow::showNamesFrom(const StoreSettings &store)
{
    if (!Rights::allows(mode, Rights::Operation::SeeNames) || !store.enabled())
        return;
    auto *job = new PeopleJob(store, mode, this);
    // The window is the connection's context, so the lambda cannot run once the window is gone.
    // deleteLater only deletes after control returns to the event loop, which keeps job->people()
    // usable for the rest of the lambda. A failure is only logged, and the tags stay as they were.
    connect(job, &Job::finished, this, [this, job](const Outcome &outcome) {
        job->deleteLater();
        if (!outcome.ok()) {
            qDebug() << "Names not read: " << outcome.detail;
            return;
        }
        QHash<quint16, TagSummary::Name> names;
        // If two people carry the same tag, the later one in the list replaces the earlier.
        for (const Person &person : job->people())
            names.insert(person.tag, {person.name, person.team});
        tags->setNames(names);
        ui->tableTags->resizeColumnToContents(TagSummary::Tag);
        // The trace tip contains the tag's text, so it is rebuilt once the names are known.
        updateTraceAction();
    });
    job->start();
}

void ContactsWindow::on_bnTrace_clicked()
{
    // Serves both the button and the shortcut's action, and reads the tag at the moment of the
    // click instead of keeping one from the last update.
    const int tag = selectedContactTag();
    if (openTrace && tag >= 0)
        openTrace(quint16(tag));
}

void ContactsWindow::on_tableContacts_customContextMenuRequested(const QPoint &position)
{
    if (!ui->tableContacts->indexAt(position).isValid())
        return;
    QMenu menu(this);
    // The tool tip says why the action is off.
    menu.setToolTipsVisible(true);
    menu.addAction(traceAction);
    menu.exec(ui->tableContacts->viewport()->mapToGlobal(position));
}

bool ContactsWindow::openCsv(const QString &fileName)
{
    const QString shownName = QDir::toNativeSeparators(fileName);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Contacts file not opened: " << fileName << file.errorString();
        Messages::show(this, QMessageBox::Warning, Messages::fileNotRead(shownName, file.errorString()));
        return false;
    }
    QString error;
    // The whole file is parsed into a local list first. Until it is known to be good nothing in
    // the window is touched, so a failed open leaves the former contacts, filters and title as
    // they were.
    ContactList contacts = ContactList::fromFile(file, &error);
    if (!error.isEmpty()) {
        qDebug() << "Contacts file not loaded: " << fileName << error;
        Messages::show(this, QMessageBox::Warning, Messages::notAContactsFile(shownName, error));
        return false;
    }
    // The note told of a download's contacts, not of this file's.
    setStoreNote(QString(), false);
    // Only the last suffix is cut: "march.week2.csv" becomes "march.week2", and Save CSV then
    // offers "march.week2.csv" again.
    fileBaseName = QFileInfo(fileName).completeBaseName();
    load(std::move(contacts), tr("Contacts - %1").arg(QFileInfo(fileName).fileName()));
    return true;
}

void ContactsWindow::load(ContactList contacts, const QString &title)
{
    // Every filter starts afresh on the new contacts.
    {
        // Unblocked, these two resets would run their slots and redraw the chart from the old
        // contacts and the old span. The filter is therefore told directly below.
        const QSignalBlocker blockDates(ui->cbDates);
        const QSignalBlocker blockTag(ui->edTag);
        ui->cbDates->setChecked(false);
        ui->edTag->clear();
    }
    filter->setTagFilter(QString());
    filter->setContactTag(-1);
    filter->clearDateRange();
    // In the file's own order: sorting the new contacts by the old file's
    // column would cost more than reading them.
    ui->tableContacts->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    ui->tableTags->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    model->setContacts(std::move(contacts));
    const ContactList &list = model->contacts();
    chartDays = list.days();
    // Set before the chart is drawn and the counts are written, as drawChart and updateShown treat
    // the window as empty until then.
    loaded = true;
    countTags();
    setWindowTitle(title);

    const QLocale numbers = locale();
    QStringList parts;
    const auto part = [&](const QString &value, const QString &what) {
        parts << QStringLiteral("<b>%1</b> %2").arg(value, what);
    };
    // A negative record count means there is none to show, so the part is left out. An empty list
    // that does have a record count still gets its "0 contacts" below.
    if (list.records() >= 0)
        part(numbers.toString(list.records()), list.records() == 1 ? tr("record") : tr("records"));
    if (list.size() == 0 && list.records() < 0) {
        parts << tr("The file holds no contacts.");
    } else {
        part(numbers.toString(list.size()), list.size() == 1 ? tr("contact") : tr("contacts"));
        part(numbers.toString(list.distinctContactTags()),
             list.distinctContactTags() == 1 ? tr("contact tag") : tr("contact tags"));
        part(ContactView::durationText(list.totalMinutes(), numbers), tr("total contact time"));
        if (list.undated() > 0)
            part(numbers.toString(list.undated()), tr("without a valid date"));
    }
    ui->labelSummary->setText(parts.join(QStringLiteral(" &nbsp;&middot;&nbsp; ")));
    ui->labelSummary->setToolTip(
        tr("Total contact time: %1 minutes").arg(numbers.toString(list.totalMinutes())));

    const QVector<ContactList::DayCount> &days = list.days();
    // Takes the ends of the list as the earliest and latest day, so days() must be in ascending
    // order; drawChart's binary searches need the same. Without dated contacts the span stays
    // null, which the rest of the window tests through first.isValid().
    whole = days.isEmpty() ? Span() : Span{days.first().day, days.last().day};
    // The fields offer this file's days, whatever the one before had.
    DateField::bind(ui->edFrom, ui->edTo, whole.first, whole.last, whole.first, whole.last);
    // History, grouping mode and bar selection are reset before showSpan, because it ends in
    // applyDates, which reads them to set the filter and the buttons.
    zoomedFrom.clear();
    autoGrouping = true;
    ui->plotDays->setSelected(-1);
    showSpan(whole);

    ui->bnSaveCsv->setEnabled(true);
    ui->bnSendToHr->setEnabled(true);
    ui->edTag->setEnabled(true);
    updateShown();
}

void ContactsWindow::showSpan(const Span &span)
{
    // Any new span ends a run of date edits. onDatesEdited sets the flag again after its own call,
    // so a drag or zoom in between makes the next edit a step of its own.
    editingDates = false;
    shown = span;
    Grouping grouping = ui->plotDays->grouping();
    if (autoGrouping && span.first.isValid())
        grouping = ContactView::chooseGrouping(span.first, span.last, ui->plotDays->plotWidth());
    drawChart(grouping);
    applyDates();
}

void ContactsWindow::groupBy(Grouping grouping)
{
    // Cleared even when the grouping stays the same: the user's choice then holds while the window
    // is resized, until a zoom, a date edit or a reset turns automatic grouping on again.
    autoGrouping = false;
    if (grouping == ui->plotDays->grouping())
        return;
    drawChart(grouping);
    applyDates();
}

void ContactsWindow::drawChart(Grouping grouping)
{
    ContactChart *chart = ui->plotDays;
    const QVector<ContactList::DayCount> &days = chartDays;
    chart->setDays(days, shown.first, shown.last, grouping);
    {
        // All three are blocked because checking one radio button unchecks another. A toggled
        // signal from here would reach groupBy, which would take the change for the user's choice
        // and end automatic grouping.
        const QSignalBlocker day(ui->rbDay);
        const QSignalBlocker week(ui->rbWeek);
        const QSignalBlocker month(ui->rbMonth);
        ui->rbDay->setChecked(grouping == Grouping::Day);
        ui->rbWeek->setChecked(grouping == Grouping::Week);
        ui->rbMonth->setChecked(grouping == Grouping::Month);
    }
    ui->grChart->setTitle(grouping == Grouping::Day    ? tr("Contacts per day")
                          : grouping == Grouping::Week ? tr("Contacts per week")
                                                       : tr("Contacts per month"));
    const bool any = shown.first.isValid();
    for (QWidget *w : std::initializer_list<QWidget *>{ui->rbDay, ui->rbWeek, ui->rbMonth, ui->cbDates})
        w->setEnabled(any);
    if (!any) {
        ui->labelFirstDay->clear();
        ui->labelLastDay->clear();
        spanText = !loaded                         ? QString()
                   : model->contacts().size() == 0 ? tr("The file holds no contacts.")
                                                   : tr("No contact has a valid date.");
        return;
    }
    ui->labelFirstDay->setText(locale().toString(shown.first, dayFormat));
    ui->labelLastDay->setText(locale().toString(shown.last, dayFormat));
    // The two searches bracket the entries inside the span, and their distance is the number of
    // days with contacts. With entries on the 3rd, 5th and 9th and a span from the 4th to the 9th,
    // they land on the 5th and past the 9th: 2 of 6 days. The 1 is added because daysTo leaves out
    // one end.
    const auto from =
        std::lower_bound(days.cbegin(), days.cend(), shown.first,
                         [](const ContactList::DayCount &d, const QDate &x) { return d.day < x; });
    const auto to =
        std::upper_bound(days.cbegin(), days.cend(), shown.last,
                         [](const QDate &x, const ContactList::DayCount &d) { return x < d.day; });
    spanText =
        tr("%1 days, %2 with contacts. Click a bar to show its contacts; drag across bars to zoom in.")
            .arg(locale().toString(shown.first.daysTo(shown.last) + 1), locale().toString(qint64(to - from)));
}

// Brings filter, checkbox, fields and buttons in line with the chart. The range is the selected
// bar's days, or else the whole span shown; call it after any change to the span, grouping or
// selection.
void ContactsWindow::applyDates()
{
    ContactChart *chart = ui->plotDays;
    const qint64 selected = chart->selected();
    const bool any = shown.first.isValid();
    const Span range =
        selected >= 0 ? Span{chart->periodFirst(selected), chart->periodLast(selected)} : shown;
    // The date filter is on if the user ticked it, a bar is selected or the chart is zoomed. Since
    // the result is written back to the checkbox, code that wants the filter off must untick it
    // before calling this.
    const bool on = any && (ui->cbDates->isChecked() || selected >= 0 || !(shown == whole));
    {
        // An unblocked setChecked would enter on_cbDates_toggled, which either calls this method
        // again or throws away the zoom and the selection.
        const QSignalBlocker check(ui->cbDates);
        const QSignalBlocker from(ui->edFrom);
        const QSignalBlocker to(ui->edTo);
        ui->cbDates->setChecked(on);
        if (any)
            DateField::bind(ui->edFrom, ui->edTo, whole.first, whole.last, range.first, range.last);
    }
    ui->edFrom->setEnabled(on);
    ui->edTo->setEnabled(on);
    ui->bnAllDays->setEnabled(on);
    ui->bnZoomOut->setEnabled(!zoomedFrom.isEmpty());
    if (on)
        filter->setDateRange(range.first, range.last);
    else
        filter->clearDateRange();
    // Follows the filter's new range, because the tags are counted by asking the filter which rows
    // lie in it.
    countTags();

    if (selected >= 0) {
        const int contacts = chart->contactsIn(selected);
        // A bar starting on the first day shown may begin in the middle of its week or month, so
        // its label is built from the start of that period and not from the day itself.
        ui->labelDayHint->setText(
            tr("%1: %2 %3. Click it again to show every bar's contacts.")
                .arg(ContactView::periodText(range.first == shown.first
                                                 ? ContactView::periodStart(range.first, chart->grouping())
                                                 : range.first,
                                             chart->grouping(), locale()),
                     locale().toString(contacts), contacts == 1 ? tr("contact") : tr("contacts")));
    } else {
        ui->labelDayHint->setText(spanText);
    }
    updateShown();
}

void ContactsWindow::updateShown()
{
    updateTraceAction();
    const ContactList &list = model->contacts();
    if (!loaded) {
        ui->labelShown->clear();
        return;
    }
    QString text = tr("Showing %1 of %2 contacts")
                       .arg(locale().toString(filter->rowCount()), locale().toString(list.size()));
    const QModelIndexList tagRows = ui->tableTags->selectionModel()->selectedRows(TagSummary::Tag);
    if (filter->contactTag() >= 0 && !tagRows.isEmpty())
        text += tr(" with contact tag %1").arg(tagRows.first().data().toString());
    ui->labelShown->setText(text);
}

QDate ContactsWindow::periodAt(const QPoint &chartPosition) const
{
    const qint64 index = ui->plotDays->periodAt(chartPosition);
    return index < 0 ? QDate() : ui->plotDays->periodFirst(index);
}

QPoint ContactsWindow::periodPosition(const QDate &day) const
{
    // Periods are numbered from the first day shown, so the same day has another index after a
    // zoom or a change of grouping.
    return ui->plotDays->periodPosition(ContactView::periodIndex(day, shown.first, ui->plotDays->grouping()));
}

Grouping ContactsWindow::grouping() const
{
    return ui->plotDays->grouping();
}

void ContactsWindow::onPeriodClicked(qint64 index)
{
    ContactChart *chart = ui->plotDays;
    if (index == chart->selected()) {
        chart->setSelected(-1);
        // Selecting the bar had ticked the checkbox. Unless it is unticked here, applyDates would
        // read it as the user's wish and keep filtering by date, although every day is shown
        // again.
        if (shown == whole) {
            const QSignalBlocker check(ui->cbDates);
            ui->cbDates->setChecked(false);
        }
    } else {
        chart->setSelected(index);
    }
    applyDates();
}

void ContactsWindow::onRangeDragged(qint64 first, qint64 last)
{
    if (first < 0 || last < 0)
        return;
    const Span next{ui->plotDays->periodFirst(first), ui->plotDays->periodLast(last)};
    // Dragging over the full chart changes nothing, so no step is stored that Zoom out would
    // appear to ignore.
    if (next == shown)
        return;
    zoomedFrom.append(shown);
    autoGrouping = true;
    showSpan(next);
}

void ContactsWindow::on_bnZoomOut_clicked()
{
    if (zoomedFrom.isEmpty())
        return;
    const Span previous = zoomedFrom.takeLast();
    // Back at the full span with no step left, the date filter goes off too; the tick that zooming
    // in had set would otherwise keep it on.
    if (zoomedFrom.isEmpty() && previous == whole) {
        const QSignalBlocker check(ui->cbDates);
        ui->cbDates->setChecked(false);
    }
    autoGrouping = true;
    showSpan(previous);
}

void ContactsWindow::onPlotWidthChanged()
{
    if (!autoGrouping || !shown.first.isValid())
        return;
    const Grouping grouping = ContactView::chooseGrouping(shown.first, shown.last, ui->plotDays->plotWidth());
    // Resizing redraws and filters again only when the new width calls for another grouping, not
    // at every change of width.
    if (grouping != ui->plotDays->grouping()) {
        drawChart(grouping);
        applyDates();
    }
}

void ContactsWindow::on_rbDay_toggled(bool checked)
{
    // Toggled also fires for the button being switched off; only the one switched on counts.
    if (checked)
        groupBy(Grouping::Day);
}

void ContactsWindow::on_rbWeek_toggled(bool checked)
{
    if (checked)
        groupBy(Grouping::Week);
}

void ContactsWindow::on_rbMonth_toggled(bool checked)
{
    if (checked)
        groupBy(Grouping::Month);
}

void ContactsWindow::on_cbDates_toggled(bool checked)
{
    if (checked) {
        applyDates();
        return;
    }
    // Every day again, and the contacts without a date.
    zoomedFrom.clear();
    autoGrouping = true;
    ui->plotDays->setSelected(-1);
    showSpan(whole);
}

void ContactsWindow::onDatesEdited()
{
    if (!ui->cbDates->isChecked() || !whole.first.isValid())
        return;
    QDate from = ui->edFrom->date();
    QDate to = ui->edTo->date();
    // Reversed fields are read as the same range: from the 10th to the 4th becomes the 4th to the
    // 10th. The range is then cut to the contacts' own days, and if nothing remains the edit is
    // ignored.
    if (from > to)
        std::swap(from, to);
    const Span next{std::max(from, whole.first), std::min(to, whole.last)};
    if (next.first > next.last)
        return;
    // The span is already on the chart, so only a selected bar needs to give way; no zoom step is
    // stored.
    if (next == shown) {
        ui->plotDays->setSelected(-1);
        applyDates();
        return;
    }
    // Edits one after the other (from, then to) are one step to zoom out of.
    if (!editingDates)
        zoomedFrom.append(shown);
    autoGrouping = true;
    showSpan(next);
    // Must come after showSpan, which clears it.
    editingDates = true;
}

void ContactsWindow::on_bnAllDays_clicked()
{
    if (ui->cbDates->isChecked())
        ui->cbDates->setChecked(false);
    else
        on_cbDates_toggled(false);
}

void ContactsWindow::on_edTag_textChanged(const QString &text)
{
    filter->setTagFilter(text);
    recountChart();
}

void ContactsWindow::countTags()
{
    // The tags of the contacts the dates and the tag text let through; the
    // chosen tag stays listed so that it can be unchosen.
    const ContactsFilterModel *f = filter;
    // Refilling the table can drop its selection. Unblocked, onTagSelectionChanged would take that
    // for the user unchoosing the tag, clear the filter and recount.
    const QSignalBlocker blocker(ui->tableTags->selectionModel());
    tags->setContacts(
        &model->contacts(), [f](int row) { return f->inDateRange(row) && f->matchesTagText(row); },
        filter->contactTag());
    const int row = tags->rowOf(filter->contactTag());
    if (row >= 0)
        ui->tableTags->selectRow(tagsSorted->mapFromSource(tags->index(row, 0)).row());
    // With the selection model's signals blocked the view is not told of the new selection, so it
    // is repainted by hand.
    ui->tableTags->viewport()->update();
}

void ContactsWindow::recountChart()
{
    // The bars count what the tag filters let through; the selected period
    // stays selected.
    chartDays = filter->daysWithTags();
    // Read before drawChart hands the chart new days and put back afterwards; applyDates then
    // finds the same period selected.
    const qint64 selected = ui->plotDays->selected();
    drawChart(ui->plotDays->grouping());
    ui->plotDays->setSelected(selected);
    applyDates();
}

void ContactsWindow::onTagSelectionChanged()
{
    const QModelIndexList rows = ui->tableTags->selectionModel()->selectedRows();
    const int tag = rows.isEmpty() ? -1 : tags->total(tagsSorted->mapToSource(rows.first()).row()).tag;
    // Nothing to do if the filter already has this tag; this spares a full recount.
    if (tag == filter->contactTag())
        return;
    filter->setContactTag(tag);
    recountChart();
}

bool ContactsWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A click on the chosen tag unchooses it: which tag was chosen is known
    // only before the view selects the row clicked.
    if (watched == ui->tableTags->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const QModelIndex index = ui->tableTags->indexAt(static_cast<QMouseEvent *>(event)->pos());
        if (index.isValid() && chosenBeforePress >= 0 &&
            tags->total(tagsSorted->mapToSource(index).row()).tag == chosenBeforePress)
            ui->tableTags->clearSelection();
    } else if (watched == ui->tableTags->viewport() && event->type() == QEvent::MouseButtonPress) {
        chosenBeforePress = filter->contactTag();
    }
    return QWidget::eventFilter(watched, event);
}

void ContactsWindow::on_bnOpenCsv_clicked()
{
    const QString fileName = QFileDialog::getOpenFileName(
        this, tr("Open CSV"), QString(), tr("Comma separated values (*.csv);;All files (*)"));
    // A cancelled dialog returns an empty name.
    if (!fileName.isEmpty())
        openCsv(fileName);
}

void ContactsWindow::on_bnSaveCsv_clicked()
{
    // Taken from the model and not from the filter, so date, tag and sorting do not change what is
    // saved.
    RecordDelivery::saveAs(this, model->contacts().csv(),
                           fileBaseName.isEmpty() ? RecordDelivery::suggestedName(QStringLiteral("contacts"))
                                                  : fileBaseName + QStringLiteral(".csv"));
}

void ContactsWindow::on_bnSendToHr_clicked()
{
    // load enables the button in every mode, so the mode is checked here at the click.
    if (mode == EndUser) {
        Messages::show(this, QMessageBox::NoIcon, QStringLiteral("User not allowed."));
        return;
    }
    RecordDelivery::mail(this, model->contacts().csv(), RecordDelivery::Note(),
                         WindowBasics::plainText(ui->bnSaveCsv));
}

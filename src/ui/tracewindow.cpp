/*
 * Lets the user pick a tag or a person, traces the contacts in the store and shows the answer as
 * table, picture and chart, from which a CSV file, a mail or a PDF report can be made.
 * on_bnTrace_clicked turns the fields into a query and starts a job; its finish handler collects
 * an Answer, and showAnswer brings the views in line with it. One trace runs at a time, marked by
 * a non-null tracing pointer. What is shown is kept apart from the fields, so later edits do not
 * alter reports or meeting lists.
 */
#include "ui/tracewindow.h"
#include "ui_tracewindow.h"

#include "export/contactview.h"
#include "ops/rights.h"
#include "ops/storejobs.h"
#include "ops/storeopening.h"
#include "ops/storewords.h"
#include "ops/tracerequest.h"
#include "report/tracereport.h"
#include "store/encounterstore.h"
#include "ops/backgroundtask.h"
#include "ui/contactchart.h"
#include "ui/datefield.h"
#include "ui/messages.h"
#include "ui/networkview.h"
#include "ui/recorddelivery.h"
#include "ui/tracetable.h"
#include "ui/windowbasics.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

using ContactView::Grouping;

namespace {

const QString dayFormat = QStringLiteral("yyyy-MM-dd");

// Carries a worker's answer back to the window by value; tags counts only when ok is true,
// otherwise error says why.
struct Tags
{
    bool ok = false;
    QVector<quint16> tags;
    QString error;
};

// Runs on the task's thread: the store's connection is its own.
Tags readTags(const StoreSettings &settings)
{
    Tags answer;
    EncounterStore store;
    // The && skips the query when the store does not open, so error holds the reason of the step
    // that failed.
    answer.ok = StoreOpening::openUnnamed(&store, settings, EncounterStore::Access::Read, &answer.error) &&
                store.tags(&answer.tags, &answer.error);
    return answer;
}

struct Meetings
{
    bool ok = false;
    QVector<EncounterStore::Meeting> meetings;
    QString error;
};

// Like readTags, opens a connection of its own so that it can run on a task's thread. The days
// come from the trace's query and are invalid where it had no bound.
Meetings readMeetings(const StoreSettings &settings, quint16 a, quint16 b, const QDate &from, const QDate &to)
{
    Meetings answer;
    EncounterStore store;
    answer.ok = StoreOpening::openUnnamed(&store, settings, EncounterStore::Access::Read, &answer.error) &&
                store.meetings(a, b, from, to, &answer.meetings, &answer.error);
    return answer;
}

// Grouped as the store's other sentences are ("1,234 exposed tags").
QString count(qint64 n, const QString &one, const QString &many)
{
    return StoreWords::count(n, one, many);
}

} // namespace

// The window starts without an access mode: tags can be traced at once, but no names are loaded
// and no report is written until setAccessMode is called.
TraceWindow::TraceWindow(const StoreSettings &store, bool decimalIds, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::TraceWindow>())
    , store(store)
    , decimal(decimalIds)
    , table(new TraceTable(this))
    , sorted(new QSortFilterProxyModel(this))
    , tagTexts(new QStringListModel(this))
    , completer(new QCompleter(tagTexts, this))
    , tagsLoading(new BackgroundTask(this))
{
    ui->setupUi(this);
    // Closing destroys the window, so a caller must not keep a bare pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    WindowBasics::closeWithKeys(this);
    WindowBasics::giveKeys(ui->bnSaveCsv, QKeySequence::keyBindings(QKeySequence::Save),
                           tr("Saves the exposed tags as a CSV file"));
    ui->bnClose->setToolTip(WindowBasics::tipWithKey(tr("Closes the window"), QKeySequence(Qt::Key_Escape)));

    sorted->setSourceModel(table);
    // The proxy compares the model's plain values; by the shown text, 10 minutes would come before
    // 9.
    sorted->setSortRole(TraceTable::SortRole);
    ui->tableRows->setModel(sorted);
    QHeaderView *header = ui->tableRows->horizontalHeader();
    // Every column as wide as its contents (the picture beside the table
    // leaves no room to stretch them), the last one taking what is left.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setMinimumSectionSize(QFontMetrics(header->font()).horizontalAdvance(QStringLiteral("Degree")) +
                                  16);
    // The trace's own order (degree, then the most exposed) until a header
    // is clicked.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    ui->tableRows->setSortingEnabled(true);
    ui->tableRows->verticalHeader()->setDefaultSectionSize(QFontMetrics(ui->tableRows->font()).height() + 6);

    // A tag, or a name from the roster.
    ui->edTag->setMaxLength(120);
    // The list offers the store's tags that begin as typed, by value: "0xa"
    // finds 0x0A11, "25" finds 25 and 2545, whichever way they are shown.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    // The field's own completer: Enter on an offered tag takes it instead of
    // tracing what was typed so far.
    ui->edTag->setCompleter(completer);
    completer->setMaxVisibleItems(12);
    // The popup is unfiltered and shows whatever tagTexts holds, so suggestTags does the matching.
    // textEdited comes from the user's typing only; a setText() from code, as in traceTag, opens
    // no list.
    connect(ui->edTag, &QLineEdit::textEdited, this, &TraceWindow::suggestTags);
    connect(completer, QOverload<const QString &>::of(&QCompleter::activated), this,
            [this](const QString &text) {
                ui->edTag->setText(text);
                updateTraceButton();
            });

    const QDate today = QDate::currentDate();
    // Starting values only: query() uses the From and To dates when their boxes are ticked.
    ui->edFrom->setDate(today.addDays(-14));
    ui->edTo->setDate(today);
    ui->edOnset->setDate(today);

    ContactChart *chart = ui->plotDays;
    chart->setBackgroundColor(palette().color(QPalette::Base));
    chart->setForegroundColor(palette().color(QPalette::Text));
    chart->setUnits(tr("minute"), tr("minutes"));
    connect(chart, &ContactChart::rangeDragged, this, &TraceWindow::onRangeDragged);
    connect(chart, &ContactChart::plotWidthChanged, this, [this] {
        // Without a trace there are no days to group. Otherwise a new width redraws the chart only
        // when it calls for another grouping.
        if (!chartFirst.isValid())
            return;
        const Grouping grouping =
            ContactView::chooseGrouping(chartFirst, chartLast, ui->plotDays->plotWidth());
        if (grouping != ui->plotDays->grouping())
            drawChart(grouping);
    });
    showChart(TraceResult());
    ui->labelUndated->hide();
    ui->splitResult->setStretchFactor(0, 2);
    ui->splitResult->setStretchFactor(1, 1);
    ui->splitResult->setSizes({2 * width() / 3, width() / 3});
    connect(ui->viewNetwork, &NetworkView::rowClicked, this, [this](int row) {
        // The picture counts rows as the model does, the view as they are sorted, hence the
        // mapping. Selecting the row fires selectionChanged below, which marks the dot, so clicks
        // in the table and in the picture take the same path.
        ui->tableRows->selectRow(sorted->mapFromSource(table->index(row, 0)).row());
        ui->tableRows->setFocus();
    });
    connect(ui->viewNetwork, &NetworkView::rowActivated, this, [this](int row) {
        if (row >= 0 && row < table->rows().size())
            traceTag(table->rows().at(row).tag);
    });
    // A model reset clears the selection without this signal; NetworkView::setTrace and clear()
    // drop the picture's mark themselves.
    connect(ui->tableRows->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ui->viewNetwork->setSelectedRow(selectedRow()); });
    WindowBasics::giveKeys(ui->bnSaveReport, {QKeySequence(Qt::CTRL | Qt::Key_P)},
                           tr("Saves a PDF report of this trace for the case file"));
    updateTraceButton();
    loadTags();
}

void TraceWindow::setAccessMode(AccessMode mode)
{
    accessMode = mode;
    loadPeople();
}

void TraceWindow::loadPeople()
{
    // No mode, or one without the right to see names, starts no job; with an empty roster the
    // field takes tags only.
    if (!accessMode || !Rights::allows(*accessMode, Rights::Operation::SeeNames))
        return;
    auto *job = new PeopleJob(store, *accessMode, this);
    connect(job, &Job::finished, this, [this, job](const Outcome &outcome) {
        // Deleted later, not at once, because the job is still emitting the signal handled here
        // and its people are read below.
        job->deleteLater();
        if (outcome.ok())
            knownPeople = Roster(job->people());
        else
            qDebug() << "Names not read: " << outcome.detail;
    });
    job->start();
}

int TraceWindow::selectedRow() const
{
    const QModelIndexList rows = ui->tableRows->selectionModel()->selectedRows();
    // Answers in the model's rows, not the view's, so the result fits table->rows() and the
    // picture; -1 when nothing is selected.
    return rows.isEmpty() ? -1 : sorted->mapToSource(rows.first()).row();
}

// Defined here, where Ui::TraceWindow is a complete type, as the unique_ptr needs to delete it.
TraceWindow::~TraceWindow() = default;

bool TraceWindow::parseTag(const QString &text, quint16 *tag)
{
    return TraceRequest::parseTag(text, tag);
}

// Offers the people whose name holds the typed text anywhere, in any case: "ann" finds "Joanna".
// Each offer ends in the tag in parentheses, which tagOf reads back, so two people of one name
// stay distinct.
QStringList TraceWindow::nameSuggestions(const Roster &people, const QString &typed, bool decimalIds)
{
    const QString wanted = typed.simplified();
    if (wanted.isEmpty())
        return {};
    QVector<Person> found;
    for (const Person &person : people.people()) {
        if (person.name.contains(wanted, Qt::CaseInsensitive))
            found.append(person);
    }
    std::sort(found.begin(), found.end(), [](const Person &a, const Person &b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    QStringList texts;
    for (const Person &person : qAsConst(found))
        texts << QStringLiteral("%1 (%2)").arg(person.name, TraceTable::tagText(person.tag, decimalIds));
    return texts;
}

// Tries three readings in turn: the text as a tag, a tag in parentheses at its end, then a
// person's full name. *tag may be written even when the answer is false, so it counts only on
// true.
bool TraceWindow::tagOf(const QString &text, const Roster &people, quint16 *tag)
{
    if (parseTag(text, tag))
        return true;
    // For a name followed by "(42)" this captures "42". The group admits no parentheses, so
    // earlier ones inside the name do no harm.
    static const QRegularExpression offered(QStringLiteral("\\(\\s*([^()]+?)\\s*\\)\\s*$"));
    const QRegularExpressionMatch match = offered.match(text);
    if (match.hasMatch() && parseTag(match.captured(1), tag))
        return true;
    const QString wanted = text.simplified();
    int matches = 0;
    for (const Person &person : people.people()) {
        if (person.name.compare(wanted, Qt::CaseInsensitive) == 0) {
            *tag = person.tag;
            ++matches;
        }
    }
    // A name borne by two people names neither; the user has to pick one from the list or give the
    // tag.
    return matches == 1;
}

QStringList TraceWindow::tagSuggestions(const QVector<quint16> &tags, const QString &typed, bool decimalIds)
{
    // The hex part may be empty, so "0x" alone already matches and offers every tag. A name does
    // not match and gets no tags.
    static const QRegularExpression form(QStringLiteral("^(?:0[xX]([0-9A-Fa-f]*)|([0-9]+))$"));
    const QRegularExpressionMatch match = form.match(typed.trimmed());
    if (!match.hasMatch())
        return {};
    // Asks whether the group took part, not whether it has text: for "0x" it is empty yet starts
    // at 2, while for "25" its start is -1.
    const bool hex = match.capturedStart(1) >= 0;
    QString digits = (hex ? match.captured(1) : match.captured(2)).toLower();
    // Leading zeros say nothing of the value: "0x00a" begins as 0xA does.
    while (hex && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    QStringList texts;
    for (const quint16 tag : tags) {
        // Compares the typed digits with the tag written in the same base. "0x00A" has become "a",
        // which begins "a11", the lower-case hex of 2577. Decimal zeros are kept, so "0" finds tag
        // 0 alone.
        if (QString::number(tag, hex ? 16 : 10).startsWith(digits))
            texts << TraceTable::tagText(tag, decimalIds);
    }
    return texts;
}

void TraceWindow::suggestTags(const QString &typed)
{
    QStringList texts = tagSuggestions(knownTags, typed, decimal);
    // Names besides tags; "25" may be a tag and part of no name.
    const QStringList names = nameSuggestions(knownPeople, typed, decimal);
    for (const QString &name : names) {
        if (!texts.contains(name))
            texts << name;
    }
    tagTexts->setStringList(texts);
    // The popup from the previous keystroke may still be open and has to be closed when nothing
    // fits any more.
    if (texts.isEmpty() || typed.trimmed().isEmpty()) {
        completer->popup()->hide();
        return;
    }
    completer->complete();
}

void TraceWindow::showEvent(QShowEvent *event)
{
    // Placed at the first showing only, so that a window hidden and shown again stays where the
    // user moved it.
    if (!placed) {
        placed = true;
        WindowBasics::placeOnScreen(this);
    }
    QWidget::showEvent(event);
}

bool TraceWindow::isTracing() const
{
    // The pointer is set when a job is made and cleared in its finish handler, before the answer
    // is shown.
    return tracing != nullptr;
}

void TraceWindow::loadTags()
{
    // Copied for the work lambda, which runs on the task's thread and must not reach into the
    // window.
    const StoreSettings settings = store;
    tagsLoading->run<Tags>([settings] { return readTags(settings); },
                           [this](const Tags &answer) {
                               if (!answer.ok) {
                                   qDebug() << "Store tags not read: " << answer.error;
                                   // The label belongs to the trace once one runs or is shown; the
                                   // tags are needed for suggestions only, so their failure must
                                   // not overwrite its summary.
                                   if (!traced && !isTracing())
                                       ui->labelSummary->setText(Messages::storeNotRead(answer.error));
                                   return;
                               }
                               knownTags = answer.tags;
                           });
}

void TraceWindow::traceTag(quint16 tag)
{
    // Goes through the field and the button's handler, so the field names the tag being traced and
    // the same checks apply as to a click.
    ui->edTag->setText(TraceTable::tagText(tag, decimal));
    on_bnTrace_clicked();
}

TraceQuery TraceWindow::query(quint16 tag) const
{
    // A date left invalid means no bound on that side; an unticked box leaves it so, whatever its
    // field shows.
    TraceQuery query;
    query.tag = tag;
    if (ui->cbFrom->isChecked())
        query.from = ui->edFrom->date();
    if (ui->cbTo->isChecked())
        query.to = ui->edTo->date();
    // The list's first entry, index 0, is depth 1, the second depth 2.
    query.depth = ui->cbDepth->currentIndex() + 1;
    query.minMinutes = ui->sbMinMinutes->value();
    query.closeMinutes = store.closeContactMinutes;
    return query;
}

void TraceWindow::on_bnTrace_clicked()
{
    quint16 tag = 0;
    // Checked here as well as by the button's enabled state, because Enter, the picture and the
    // context menu reach this without the button.
    if (isTracing() || !tagOf(ui->edTag->text(), knownPeople, &tag))
        return;
    const TraceQuery traceQuery = query(tag);
    // Refused as the command line refuses it, never guessed.
    const QString problem = TraceRequest::problem(traceQuery);
    if (!problem.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), problem, QMessageBox::Ok, this);
        box.exec();
        return;
    }
    // The summary label is given markup elsewhere, so names are escaped before they go in.
    ui->labelSummary->setText(tr("Tracing %1...")
                                  .arg(knownPeople.find(tag)
                                           ? knownPeople.name(tag).toHtmlEscaped()
                                           : tr("tag %1").arg(TraceTable::tagText(tag, decimal))));
    // Taken now and carried into the handler, so that editing the field while the trace runs does
    // not change the onset kept with the answer.
    const QDate onset = ui->cbOnset->isChecked() ? ui->edOnset->date() : QDate();
    setCursor(Qt::BusyCursor);
    tracing = accessMode ? new TraceJob(store, traceQuery, *accessMode, this)
                         : new TraceJob(store, traceQuery, this);
    connect(tracing, &Job::finished, this, [this, onset](const Outcome &outcome) {
        Answer answer;
        answer.ok = outcome.ok();
        answer.query = tracing->query();
        answer.result = tracing->result();
        answer.people = tracing->people();
        answer.error = outcome.detail;
        // The results are copied out by now. tracing must be null before showAnswer runs, since
        // its updateTraceButton would otherwise leave the button disabled.
        tracing->deleteLater();
        tracing = nullptr;
        shownOnset = onset;
        showAnswer(answer);
    });
    // Started after the handler is connected, so that the end of the job cannot be missed.
    tracing->start();
    updateTraceButton();
}

void TraceWindow::showAnswer(const Answer &answer)
{
    unsetCursor();
    updateTraceButton();
    if (!answer.ok) {
        qDebug() << "Trace failed: " << answer.error;
        // Set before showChart, because drawChart chooses its title by it. The save, mail and
        // report handlers do nothing while it is false.
        traced = false;
        table->setRows({}, decimal);
        ui->viewNetwork->clear();
        ui->bnSaveReport->setEnabled(false);
        showChart(TraceResult());
        ui->labelSummary->setText(tr("The trace did not run."));
        ui->labelUndated->hide();
        ui->bnSaveCsv->setEnabled(false);
        ui->bnSendToHr->setEnabled(false);
        // Last, because the box is modal: the window behind it is already emptied and its buttons
        // are off.
        Messages::show(this, QMessageBox::Warning, Messages::traceNotRun(answer.error));
        return;
    }
    const QVector<TraceRow> &rows = answer.result.rows;
    qDebug() << "Exposure traced: " << rows.size() << "tags";
    traced = true;
    tracedTag = answer.query.tag;
    // showMeetings, the report and the chart's title read this copy, and so stay with the query
    // that was traced even if the fields change. It must be set before showChart below.
    shown = answer;
    // The trace's own order again, whatever column was sorted by before.
    ui->tableRows->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Uses the roster that came with the answer, not knownPeople, which serves the input field.
    table->setRows(rows, decimal, answer.people);
    // Name and Team only where there are names to show.
    ui->tableRows->setColumnHidden(TraceTable::Name, answer.people.isEmpty());
    ui->tableRows->setColumnHidden(TraceTable::Team, answer.people.isEmpty());
    ui->viewNetwork->setTrace(answer.query.tag, rows, answer.people, decimal);
    // A day not given starts where the answer's days do, for the next query.
    if (!answer.result.days.isEmpty()) {
        if (!ui->cbFrom->isChecked())
            ui->edFrom->setDate(answer.result.days.first().day);
        if (!ui->cbTo->isChecked())
            ui->edTo->setDate(answer.result.days.last().day);
    }

    const TraceQuery &q = answer.query;
    QString days = !q.from.isValid() && !q.to.isValid() ? tr("every day")
                   : !q.to.isValid()                    ? tr("from %1").arg(q.from.toString(dayFormat))
                   : !q.from.isValid()
                       ? tr("up to %1").arg(q.to.toString(dayFormat))
                       : tr("%1 to %2").arg(q.from.toString(dayFormat), q.to.toString(dayFormat));
    if (q.minMinutes > 0)
        days += tr(", at least %1 min within 24 h").arg(q.minMinutes);
    const Person *person = answer.people.find(q.tag);
    const QString head =
        person ? tr("<b>%1</b> (tag %2), %3: ")
                     .arg(person->name.toHtmlEscaped(), TraceTable::tagText(q.tag, decimal).toHtmlEscaped(),
                          days)
               : tr("<b>Tag %1</b>, %2: ").arg(TraceTable::tagText(q.tag, decimal).toHtmlEscaped(), days);
    // A tag the store does not know gets a sentence of its own, so that it is not mistaken for a
    // tag that met nobody.
    if (!answer.result.tagInStore) {
        ui->labelSummary->setText(TraceRequest::emptyAnswer(q, answer.result, decimal).toHtmlEscaped());
    } else if (rows.isEmpty()) {
        ui->labelSummary->setText(head + tr("no exposed tags."));
    } else {
        const qint64 close =
            std::count_if(rows.cbegin(), rows.cend(), [](const TraceRow &r) { return r.close; });
        // With 3 rows, 1 of them close, and a limit of 15 this reads "3 exposed tags, 1 close
        // contact (at least 15 minutes within 24 hours): " and then the counts by degree. The
        // limit is the query's own, the one the rows were traced with.
        QString text = head + count(rows.size(), tr("%1 exposed tag"), tr("%1 exposed tags"));
        text += QStringLiteral(", ");
        const QString closeText = count(close, tr("%1 close contact"), tr("%1 close contacts"));
        text += close > 0 ? QStringLiteral("<b>%1</b>").arg(closeText) : closeText;
        text += tr(" (at least %1 minutes within 24 hours): ").arg(q.closeMinutes);
        text += TraceRequest::degreeCounts(answer.result, q.depth).toHtmlEscaped() + QLatin1Char('.');
        ui->labelSummary->setText(text);
    }
    ui->labelUndated->setText(count(answer.result.undated,
                                    tr("%1 contact without a valid date was left out."),
                                    tr("%1 contacts without a valid date were left out.")));
    ui->labelUndated->setVisible(answer.result.undated > 0);
    showChart(answer.result);
    ui->bnSaveCsv->setEnabled(true);
    ui->bnSendToHr->setEnabled(true);
    // A report needs an access mode for its job, and one is written at a time.
    ui->bnSaveReport->setEnabled(accessMode.has_value() && !isSavingReport());
}

void TraceWindow::showChart(const TraceResult &result)
{
    chartDays.clear();
    for (const TraceResult::Day &day : result.days) {
        // Days without minutes give no entry, but they still count in the range below, so the
        // chart keeps its full span. Minutes are 64 bits wide and are capped at the largest int,
        // which is what the chart's entries hold.
        if (day.minutes > 0)
            chartDays.append({day.day, int(std::min<qint64>(day.minutes, std::numeric_limits<int>::max()))});
    }
    // Taking the ends of the list relies on the days being in ascending order. An empty result
    // leaves both dates invalid, which drawChart and the width handler read as no chart.
    chartFirst = result.days.isEmpty() ? QDate() : result.days.first().day;
    chartLast = result.days.isEmpty() ? QDate() : result.days.last().day;
    drawChart(chartFirst.isValid()
                  ? ContactView::chooseGrouping(chartFirst, chartLast, ui->plotDays->plotWidth())
                  : Grouping::Day);
}

// Draws from the days showChart kept, so a change of width can regroup them without another trace.
// The title needs traced, tracedTag and shown to be up to date already.
void TraceWindow::drawChart(Grouping grouping)
{
    ui->plotDays->setDays(chartDays, chartFirst, chartLast, grouping);
    const QString per = grouping == Grouping::Day    ? tr("per day")
                        : grouping == Grouping::Week ? tr("per week")
                                                     : tr("per month");
    const QString who = shown.people.find(tracedTag)
                            ? shown.people.name(tracedTag)
                            : tr("tag %1").arg(TraceTable::tagText(tracedTag, decimal));
    ui->grChart->setTitle(traced ? tr("Exposure minutes of %1 %2").arg(who, per)
                                 : tr("Exposure minutes %1").arg(per));
    ui->labelChartHint->setVisible(chartFirst.isValid());
}

void TraceWindow::onRangeDragged(qint64 first, qint64 last)
{
    // Negative indexes are ignored, and so is a drag with no trace shown or one still running.
    if (first < 0 || last < 0 || !traced || isTracing())
        return;
    const QDate from = ui->plotDays->periodFirst(first);
    const QDate to = ui->plotDays->periodLast(last);
    // Cleared first: a ticked onset locks the From field, and the new trace would be kept with an
    // onset that did not choose its first day.
    ui->cbOnset->setChecked(false);
    ui->cbFrom->setChecked(true);
    ui->edFrom->setDate(from);
    ui->cbTo->setChecked(true);
    ui->edTo->setDate(to);
    // The tag of the trace on show, not the field's text, which may have been edited since.
    traceTag(tracedTag);
}

// The tip also explains a disabled button: an empty field gets the ordinary one, an unreadable
// entry the valid range, with names mentioned only when a roster is loaded.
void TraceWindow::updateTraceButton()
{
    quint16 tag = 0;
    const bool valid = tagOf(ui->edTag->text(), knownPeople, &tag);
    ui->bnTrace->setEnabled(valid && !isTracing());
    ui->bnTrace->setToolTip(
        valid || ui->edTag->text().trimmed().isEmpty()
            ? WindowBasics::tipWithKey(tr("Lists who was near the tag"), QKeySequence(Qt::Key_Enter))
        : knownPeople.isEmpty() ? tr("Tags run from 0 to 65535 (0xFFFF).")
                                : tr("Give a tag from 0 to 65535 (0xFFFF), or pick a name from the list."));
}

// The on_ slots are hooked up by object and signal name, so renaming one alone unhooks it without
// a compile error.
void TraceWindow::on_edTag_textChanged(const QString &)
{
    updateTraceButton();
}

void TraceWindow::on_edTag_returnPressed()
{
    on_bnTrace_clicked();
}

void TraceWindow::on_cbFrom_toggled(bool checked)
{
    // The day can be edited only while its box is ticked and no onset decides it.
    ui->edFrom->setEnabled(checked && !ui->cbOnset->isChecked());
}

void TraceWindow::on_cbTo_toggled(bool checked)
{
    ui->edTo->setEnabled(checked);
}

void TraceWindow::on_cbOnset_toggled(bool checked)
{
    // The onset decides the first day: two days before it.
    ui->edOnset->setEnabled(checked);
    if (checked) {
        // An onset on the 10th puts From on the 8th and ticks its box, so that query() uses the
        // day.
        ui->cbFrom->setChecked(true);
        ui->edFrom->setDate(ui->edOnset->date().addDays(-2));
    }
    ui->cbFrom->setEnabled(!checked);
    // Needed besides on_cbFrom_toggled, which does not run when the From box was ticked already.
    // Once the onset is cleared, the box stays ticked and its day can be edited again.
    ui->edFrom->setEnabled(ui->cbFrom->isChecked() && !checked);
}

void TraceWindow::on_edOnset_dateChanged(const QDate &date)
{
    // Keeps From two days behind while the onset is edited; with the box unticked the onset leaves
    // it alone.
    if (ui->cbOnset->isChecked())
        ui->edFrom->setDate(date.addDays(-2));
}

void TraceWindow::on_bnSaveCsv_clicked()
{
    // The rows come from the model, not the proxy, so the file keeps the trace's own order
    // whatever column the view is sorted by.
    if (traced)
        RecordDelivery::saveAs(this, TraceTable::csv(table->rows(), table->people()),
                               RecordDelivery::suggestedName(
                                   QStringLiteral("trace-%1").arg(TraceTable::tagText(tracedTag, decimal))));
}

void TraceWindow::on_bnSendToHr_clicked()
{
    // The button's text is passed along so that a failed mail points to the save button of this
    // window, not to the default "Download".
    if (traced)
        RecordDelivery::mail(this, TraceTable::csv(table->rows(), table->people()), RecordDelivery::Note(),
                             WindowBasics::plainText(ui->bnSaveCsv));
}

void TraceWindow::on_bnSaveReport_clicked()
{
    if (!traced || isSavingReport())
        return;
    const QString suggested = QStringLiteral("report-%1-%2.pdf")
                                  .arg(TraceTable::tagText(tracedTag, decimal),
                                       QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    const QString fileName =
        QFileDialog::getSaveFileName(this, tr("Save report"), suggested, tr("PDF documents (*.pdf)"));
    // "case" becomes "case.pdf", while "case.PDF" stays as typed. An empty name means that the
    // user cancelled.
    if (!fileName.isEmpty())
        saveReport(fileName.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)
                       ? fileName
                       : fileName + QLatin1String(".pdf"));
}

void TraceWindow::saveReport(const QString &fileName)
{
    // Asked again because the file dialog runs an event loop, in which a trace can end and change
    // what is shown.
    if (!traced || isSavingReport() || !accessMode)
        return;
    // Filled from the answer on show and its onset, not from the fields, so the report matches the
    // table even after edits.
    ReportContent content;
    content.query = shown.query;
    content.result = shown.result;
    content.people = shown.people;
    content.onset = shownOnset;
    content.decimalIds = decimal;
    reporting = new ReportJob(store, content, fileName, TraceReport::render, *accessMode, this);
    ui->bnSaveReport->setEnabled(false);
    setCursor(Qt::BusyCursor);
    connect(reporting, &Job::finished, this, [this, fileName](const Outcome &outcome) {
        reporting->deleteLater();
        reporting = nullptr;
        unsetCursor();
        // A trace may have failed while the report was written, so traced decides. The access mode
        // needs no second look, as no report starts without one.
        ui->bnSaveReport->setEnabled(traced);
        const QString shownName = QDir::toNativeSeparators(fileName);
        if (outcome.ok()) {
            qDebug() << "Report saved: " << QFileInfo(fileName).fileName();
            Messages::show(this, QMessageBox::Information,
                           tr("The report was saved as \"%1\".").arg(shownName));
        } else {
            qDebug() << "Report not saved: " << outcome.detail;
            Messages::show(this, QMessageBox::Warning,
                           tr("The report was not saved. %1").arg(outcome.detail));
        }
    });
    reporting->start();
}

void TraceWindow::on_tableRows_customContextMenuRequested(const QPoint &position)
{
    const QModelIndex index = ui->tableRows->indexAt(position);
    if (!index.isValid())
        return;
    const int row = sorted->mapToSource(index).row();
    // A copy, because a trace that ends while the menu is open replaces the model's rows.
    const TraceRow traceRow = table->rows().at(row);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menuRow"));
    QAction *meetings = menu.addAction(tr("Show meetings"));
    QAction *trace = menu.addAction(tr("Trace this person"));
    trace->setEnabled(!isTracing());
    // Returns null when the menu is dismissed, which matches neither action.
    QAction *chosen = menu.exec(ui->tableRows->viewport()->mapToGlobal(position));
    if (chosen == meetings)
        showMeetings(row);
    else if (chosen == trace)
        traceTag(traceRow.tag);
}

void TraceWindow::showMeetings(int row)
{
    if (row < 0 || row >= table->rows().size())
        return;
    const TraceRow traceRow = table->rows().at(row);
    // Whom this person met: the traced one, or the first-degree person
    // through whom they were reached.
    const quint16 other = traceRow.hasVia ? traceRow.via : tracedTag;
    const Roster &people = table->people();
    const auto who = [&](quint16 tag) {
        const QString text = TraceTable::tagText(tag, decimal);
        return people.find(tag) ? QStringLiteral("%1 (%2)").arg(people.name(tag), text) : text;
    };
    // Not modal and deleted on closing, so several pairs can be compared side by side while the
    // window stays usable.
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("dialogMeetings"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Meetings of %1 and %2").arg(who(traceRow.tag), who(other)));
    auto *layout = new QVBoxLayout(dialog);
    auto *label = new QLabel(tr("Reading the meetings..."), dialog);
    label->setObjectName(QStringLiteral("labelMeetings"));
    label->setWordWrap(true);
    auto *list = new QTableWidget(0, 3, dialog);
    list->setObjectName(QStringLiteral("tableMeetings"));
    list->setHorizontalHeaderLabels({tr("Start"), tr("Minutes"), tr("Seen by")});
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(list);
    layout->addWidget(buttons);
    dialog->resize(520, 360);
    // Shown before the store is read, with the label saying so, so a slow store does not hold up
    // the window.
    dialog->show();

    const StoreSettings settings = store;
    // The days of the trace on show, so the list covers the same period as the row it explains.
    const QDate from = shown.query.from;
    const QDate to = shown.query.to;
    const quint16 tag = traceRow.tag;
    // A child of the dialog, so the task does not outlive the one whose label and list its reply
    // fills in.
    auto *task = new BackgroundTask(dialog);
    task->run<Meetings>(
        [settings, tag, other, from, to] { return readMeetings(settings, tag, other, from, to); },
        [this, label, list, who](const Meetings &answer) {
            if (!answer.ok) {
                label->setText(Messages::storeNotRead(answer.error));
                return;
            }
            label->setText(count(answer.meetings.size(), tr("%1 meeting"), tr("%1 meetings")) +
                           QLatin1Char('.'));
            list->setRowCount(answer.meetings.size());
            for (int r = 0; r < answer.meetings.size(); ++r) {
                const EncounterStore::Meeting &m = answer.meetings.at(r);
                // A meeting logged by one badge only names that badge's wearer, or the tag where
                // no name is known.
                const QString seenBy =
                    m.seenByBoth ? tr("both badges") : tr("the badge of %1").arg(who(m.seenBy));
                list->setItem(r, 0, new QTableWidgetItem(wallMinuteText(m.start)));
                auto *minutes = new QTableWidgetItem(QString::number(m.minutes));
                minutes->setTextAlignment(Qt::AlignCenter);
                list->setItem(r, 1, minutes);
                list->setItem(r, 2, new QTableWidgetItem(seenBy));
            }
        });
}

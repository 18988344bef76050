#pragma once

#include "base/accessmode.h"
#include "export/contactlist.h"
#include "export/contactview.h"
#include "link/record.h"
#include "store/storesettings.h"

#include <QDate>
#include <QKeySequence>
#include <QList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QSortFilterProxyModel;
class ContactsFilterModel;
class ContactsModel;
class TagSummary;

namespace Ui {
class ContactsWindow;
}

// A look at contacts before they leave the desk: a summary line, a bar chart
// of contacts per day, week or month (a click shows that period's contacts,
// a drag across it zooms in), the contact tags met (a click shows that tag's
// contacts), date and tag filters, the sortable table, and the CSV's two
// destinations. The window deletes itself when closed.
class ContactsWindow : public QWidget
{
    Q_OBJECT

public:
    // The records of a download, their texts in the user's INT/HEX choice;
    // Save CSV and Send to HR deliver exactly what Download and Send to HR
    // would. `mode` decides whether Send to HR is allowed.
    ContactsWindow(const RecordList &records, bool decimalIds, AccessMode mode, QWidget *parent = nullptr);
    // Empty, for opening CSV files.
    explicit ContactsWindow(AccessMode mode, QWidget *parent = nullptr);
    ~ContactsWindow() override;

    // Opens the Trace window for a contact tag.
    using TraceOpener = std::function<void(quint16 tag)>;
    // "Trace this tag" on the selected contact calls `open` with its contact
    // tag. Without an opener (the mode may not trace, or no store is set)
    // the action stays off and `whyNot` is its tool tip.
    void setTracing(const TraceOpener &open, const QString &whyNot);
    // The names behind the contact tags, read from the store's roster when
    // the window's mode may see names; for any other mode nothing is read.
    void showNamesFrom(const StoreSettings &store);
    // What became of the download's contacts in the encounters store, shown
    // under the summary; empty hides it.
    void setStoreNote(const QString &text, bool warning);

    // Shows the file's contacts with every filter reset to them, or tells the
    // user which line does not fit and keeps what was shown. Returns true
    // when loaded.
    bool openCsv(const QString &fileName);

    // The first day of the chart's period under a point of the chart widget;
    // null outside its periods.
    QDate periodAt(const QPoint &chartPosition) const;
    // The centre of the chart slot of the period holding `day`.
    QPoint periodPosition(const QDate &day) const;
    ContactView::Grouping grouping() const;

private slots:
    void on_bnOpenCsv_clicked();
    void on_bnSaveCsv_clicked();
    void on_bnSendToHr_clicked();
    void on_bnAllDays_clicked();
    void on_bnZoomOut_clicked();
    void on_cbDates_toggled(bool checked);
    void on_edTag_textChanged(const QString &text);
    void on_rbDay_toggled(bool checked);
    void on_rbWeek_toggled(bool checked);
    void on_rbMonth_toggled(bool checked);
    void onTagSelectionChanged();
    void on_tableContacts_customContextMenuRequested(const QPoint &position);
    void on_bnTrace_clicked();
    void onDatesEdited();
    void onPeriodClicked(qint64 index);
    void onRangeDragged(qint64 first, qint64 last);
    void onPlotWidthChanged();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Span
    {
        QDate first;
        QDate last;
        bool operator==(const Span &other) const { return first == other.first && last == other.last; }
    };

    void load(ContactList contacts, const QString &title);
    // The chart over these days, grouped as chosen or by their number.
    void showSpan(const Span &span);
    void groupBy(ContactView::Grouping grouping);
    void drawChart(ContactView::Grouping grouping);
    // The table's date filter and the date fields from the chart's state.
    void applyDates();
    void updateShown();
    // The tag table over the contacts the dates and tag text let through.
    void countTags();
    // The chart over the contacts the tag filters let through.
    void recountChart();
    QString tagText(int tag) const;
    // The contact tag of the one selected contact; -1 for none.
    int selectedContactTag() const;
    void updateTraceAction();

    std::unique_ptr<Ui::ContactsWindow> ui;
    const AccessMode mode;
    ContactsModel *model;
    ContactsFilterModel *filter;
    TagSummary *tags;
    QSortFilterProxyModel *tagsSorted;
    QVector<ContactList::DayCount> chartDays; // what the chart counts
    int chosenBeforePress = -1;
    QString fileBaseName; // of the file shown, for Save CSV
    bool placed = false;
    const QKeySequence traceKey{Qt::CTRL | Qt::Key_T};
    Span whole; // null without dated contacts
    Span shown; // the chart's days
    QVector<Span> zoomedFrom;
    bool autoGrouping = true;
    bool editingDates = false; // the last zoom came from the date fields
    QString spanText;          // below the chart while no period is selected
    bool loaded = false;
    TraceOpener openTrace;
    QString whyNoTrace;
    QAction *traceAction;
};

#pragma once

#include "base/accessmode.h"
#include "export/contactlist.h"
#include "export/contactview.h"
#include "store/people.h"
#include "store/storesettings.h"
#include "store/trace.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>
#include <optional>

class BackgroundTask;
class QCompleter;
class ReportJob;
class TraceJob;
class QSortFilterProxyModel;
class QStringListModel;
class TraceTable;

namespace Ui {
class TraceWindow;
}

// "Who was near this person?" over the encounters store: a tag (completed
// from the tags the store knows), an optional date range or onset day, a
// minimum of minutes within 24 hours and the depth; then the exposed tags
// with close contacts marked, how many undated contacts were left out, the
// traced tag's exposure minutes per day, and the result's CSV to a file or
// to HR, or a PDF report for the case file. For the modes that may see names
// the people behind the tags are shown (Name and Team columns, names offered
// in the tag field). Beside the table, who met whom as a picture; a row's
// meetings and tracing a row's person in this same window are a right-click
// away. The store is queried on a thread of its own, so a long store never
// freezes the window. Only opened for the modes that may trace; the window
// deletes itself when closed.
class TraceWindow : public QWidget
{
    Q_OBJECT

public:
    TraceWindow(const StoreSettings &store, bool decimalIds, QWidget *parent = nullptr);
    ~TraceWindow() override;

    // The access mode the store's audit records for this window's traces;
    // the modes that may see names get the roster read for the tag field.
    void setAccessMode(AccessMode mode);

    // Fills in the tag and traces it with the query as it stands.
    void traceTag(quint16 tag);
    bool isTracing() const;

    // A tag as typed (TraceRequest::parseTag: decimal, or "0x" and
    // hexadecimal digits; surrounding blanks ignored). False outside 0 to 65535.
    static bool parseTag(const QString &text, quint16 *tag);
    // The texts of the tags that begin as typed: decimal digits match the
    // decimal value's first digits, "0x" and hexadecimal digits the
    // hexadecimal value's (leading zeros aside). Shown as the window shows
    // tags, in the order given.
    static QStringList tagSuggestions(const QVector<quint16> &tags, const QString &typed, bool decimalIds);
    // The people whose name holds the typed text (any case), as "Name (tag)",
    // by name.
    static QStringList nameSuggestions(const Roster &people, const QString &typed, bool decimalIds);
    // The tag a text names: a tag, "Name (tag)" as offered, or a name that
    // one person of `people` has (any case).
    static bool tagOf(const QString &text, const Roster &people, quint16 *tag);

    // Writes the report of the trace shown to `fileName` (the Save report
    // button asks for it); its outcome is told in a message.
    void saveReport(const QString &fileName);
    bool isSavingReport() const { return reporting != nullptr; }
    // The meetings of a row's person with the person they met (the traced
    // one, or their via), in a window of their own.
    void showMeetings(int row);

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_bnTrace_clicked();
    void on_bnSaveCsv_clicked();
    void on_bnSendToHr_clicked();
    void on_bnSaveReport_clicked();
    void on_tableRows_customContextMenuRequested(const QPoint &position);
    void on_edTag_textChanged(const QString &text);
    void on_edTag_returnPressed();
    void on_cbFrom_toggled(bool checked);
    void on_cbTo_toggled(bool checked);
    void on_cbOnset_toggled(bool checked);
    void on_edOnset_dateChanged(const QDate &date);
    void onRangeDragged(qint64 first, qint64 last);
    void suggestTags(const QString &typed);

private:
    struct Answer
    {
        bool ok = false;
        TraceQuery query;
        TraceResult result;
        Roster people;
        QString error;
    };

    void loadTags();
    void loadPeople();
    int selectedRow() const;
    void showAnswer(const Answer &answer);
    void showChart(const TraceResult &result);
    void drawChart(ContactView::Grouping grouping);
    void updateTraceButton();
    TraceQuery query(quint16 tag) const;

    std::unique_ptr<Ui::TraceWindow> ui;
    const StoreSettings store;
    const bool decimal;
    TraceTable *table;
    QSortFilterProxyModel *sorted;
    QStringListModel *tagTexts; // the tags suggested now
    QCompleter *completer;
    QVector<quint16> knownTags; // the store's
    bool placed = false;
    TraceJob *tracing = nullptr; // the trace under way
    ReportJob *reporting = nullptr;
    Roster knownPeople; // for the tag field
    std::optional<AccessMode> accessMode;
    BackgroundTask *tagsLoading;
    // The trace shown, what Save CSV and Send to HR deliver.
    bool traced = false;
    quint16 tracedTag = 0;
    Answer shown;
    QDate shownOnset;
    // The traced tag's minutes per day, and the days the chart spans.
    QVector<ContactList::DayCount> chartDays;
    QDate chartFirst;
    QDate chartLast;
};

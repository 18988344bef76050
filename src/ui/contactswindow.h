#pragma once

#include "base/accessmode.h"
#include "export/contactlist.h"
#include "link/record.h"

#include <QDate>
#include <QList>
#include <QWidget>

#include <memory>

class ContactsFilterModel;
class ContactsModel;
class KPlotObject;

namespace Ui {
class ContactsWindow;
}

// A look at contacts before they leave the desk: a summary line, a bar chart
// of contacts per day (a click shows that day's contacts), date and tag
// filters, the sortable table, and the CSV's two destinations. The window
// deletes itself when closed.
class ContactsWindow : public QWidget
{
    Q_OBJECT

public:
    // The records of a download, their texts in the user's INT/HEX choice;
    // Save CSV and Send to HR deliver exactly what Download and Send to HR
    // would. `mode` decides whether Send to HR is allowed.
    ContactsWindow(const QList<Record> &records, bool decimalIds, AccessMode mode, QWidget *parent = nullptr);
    // Empty, for opening CSV files.
    explicit ContactsWindow(AccessMode mode, QWidget *parent = nullptr);
    ~ContactsWindow() override;

    // Shows the file's contacts, or tells the user which line does not fit
    // and keeps what was shown. Returns true when loaded.
    bool openCsv(const QString &fileName);

    // The chart's day under a point of the plot widget; null outside the
    // span of the contacts' days.
    QDate dayAt(const QPoint &plotPosition) const;
    // The centre of a day's bar in the plot widget's coordinates.
    QPoint dayPosition(const QDate &day) const;

private slots:
    void on_bnOpenCsv_clicked();
    void on_bnSaveCsv_clicked();
    void on_bnSendToHr_clicked();
    void on_bnAllDays_clicked();
    void on_cbDates_toggled(bool checked);
    void on_edTag_textChanged(const QString &text);
    void onDatesEdited();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void load(ContactList contacts, const QString &title);
    void showDay(const QDate &day);
    void updateChart();
    void updateShown();
    int contactsOn(const QDate &day) const;

    std::unique_ptr<Ui::ContactsWindow> ui;
    const AccessMode mode;
    ContactsModel *model;
    ContactsFilterModel *filter;
    KPlotObject *highlight = nullptr;
    QDate firstDay; // of the chart's span; null without dated contacts
    QDate lastDay;
    QString spanText; // below the chart while no single day is shown
    bool loaded = false;
};

#pragma once

#include "export/contactlist.h"
#include "export/contactview.h"

#include <KPlotWidget>

#include <QDate>
#include <QVector>

class KPlotObject;

// The Contacts window's bar chart: contacts per day, week or month of a span
// of days, with whole-number counts on the left and dates fitting the
// grouping below. What is counted may be other than contacts (the Trace
// window counts minutes); setUnits names it for the tool tips. A click on a period's slot reports that
// period, a drag across slots the range; the selected period is marked over its whole slot so it stays
// visible however narrow its bar is. The keyboard does the same: the arrows
// (Home, End) select the previous or next period, Space selects or
// unselects the one at the cursor, Shift with the arrows marks a range that
// Enter zooms into, Esc drops the mark.
class ContactChart : public KPlotWidget
{
    Q_OBJECT

public:
    explicit ContactChart(QWidget *parent = nullptr);

    // The contacts per period of the days from `first` to `last`; nothing
    // when `first` is null. Clears the selection.
    void setDays(const QVector<ContactList::DayCount> &days, const QDate &first, const QDate &last,
                 ContactView::Grouping grouping);
    ContactView::Grouping grouping() const { return group; }
    // What a bar counts, one and many: "contact", "contacts" unless set.
    void setUnits(const QString &one, const QString &many);
    qint64 periodCount() const { return count; }
    // The width of the plotted area in pixels, what the grouping is chosen for.
    int plotWidth() const;

    void setSelected(qint64 index); // -1: none
    qint64 selected() const { return selection; }

    // The period under a point of this widget, -1 outside the plot.
    qint64 periodAt(const QPoint &position) const;
    // The centre of a period's slot in this widget's coordinates.
    QPoint periodPosition(qint64 index) const;
    // A period's days within the span shown, and its contacts.
    QDate periodFirst(qint64 index) const;
    QDate periodLast(qint64 index) const;
    int contactsIn(qint64 index) const;

signals:
    void periodClicked(qint64 index);
    void rangeDragged(qint64 first, qint64 last);
    void plotWidthChanged();

protected:
    void drawAxes(QPainter *painter) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    QRect plotArea() const;
    qint64 slotAt(int x) const;

    QDate first;
    QDate last;
    ContactView::Grouping group = ContactView::Grouping::Day;
    qint64 count = 0;
    QVector<ContactView::Bar> bars;
    ContactView::CountAxis counts;
    KPlotObject *highlight = nullptr;
    qint64 selection = -1;
    int pressX = -1;
    int dragX = -1;
    bool dragging = false;
    qint64 cursor = -1;   // the keyboard's period
    qint64 markFrom = -1; // where a range marked with Shift began
    QString unitOne;
    QString unitMany;
};

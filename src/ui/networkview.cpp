/*
 * Draws a trace as a picture of people and answers the mouse over it. setTrace copies the rows,
 * the roster and the id format and hands them to a NetworkPicture, which relayout fits to the
 * widget; painting, hit tests and tool tips then read that one laid-out drawing. Row numbers are
 * indexes into the rows last given, so a signal's row is the caller's own. Marking a row repaints
 * without emitting a signal, so a click can be fed back as a selection.
 */
#include "ui/networkview.h"

#include "ops/storewords.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

NetworkView::NetworkView(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setAccessibleName(tr("Who met whom"));
}

void NetworkView::setTrace(quint16 traced, const QVector<TraceRow> &traceRows, const Roster &roster,
                           bool decimalIds)
{
    rows = traceRows;
    people = roster;
    decimal = decimalIds;
    selected = -1;
    drawing.setTrace(traced, rows, people, decimalIds);
    relayout();
}

void NetworkView::clear()
{
    rows.clear();
    // An empty picture makes paintEvent draw the hint text instead.
    drawing = NetworkPicture();
    selected = -1;
    update();
}

void NetworkView::setSelectedRow(int row)
{
    if (row == selected)
        return;
    selected = row;
    update();
}

void NetworkView::relayout()
{
    QFont font = this->font();
    // Two pixels below the widget's font but at least 9: 13 gives 11, 10 gives 9. QFontInfo is
    // asked because a QFont sized in points reports -1 as its pixel size.
    font.setPixelSize(std::max(9, QFontInfo(this->font()).pixelSize() - 2));
    drawing.layout(QRectF(rect()).adjusted(4, 4, -4, -4), font);
    update();
}

QPointF NetworkView::pointOfRow(int row) const
{
    for (const NetworkPicture::Node &node : drawing.allNodes()) {
        if (node.row == row)
            return node.at;
    }
    return QPointF(-1, -1);
}

int NetworkView::rowAt(const QPointF &point) const
{
    const int node = drawing.nodeAt(point);
    // -2 says that no dot lies there; the mouse handlers act on rows from 0 up.
    return node < 0 ? -2 : drawing.allNodes().at(node).row;
}

QString NetworkView::describe(int row) const
{
    if (row < 0 || row >= rows.size())
        return QString();
    const TraceRow &r = rows.at(row);
    // Given an empty roster, the label can only be the tag, which stands beside the name or alone.
    const QString tag = NetworkPicture::labelOf(r.tag, Roster(), decimal);
    const Person *person = people.find(r.tag);
    QString who = person ? QStringLiteral("<b>%1</b> (%2)").arg(person->name.toHtmlEscaped(), tag)
                         : QStringLiteral("<b>%1</b>").arg(tag);
    if (person && !person->team.isEmpty())
        who += QStringLiteral(", ") + person->team.toHtmlEscaped();
    QString text = who + QStringLiteral("<br>");
    text += r.degree > 1 ? tr("Second degree, through %1")
                               .arg(NetworkPicture::labelOf(r.via, people, decimal).toHtmlEscaped())
                         : tr("First degree");
    text += r.close ? tr(", <b>close contact</b>") : QString();
    text += QStringLiteral("<br>") + tr("%1 minutes, peak %2 minutes within 24 hours")
                                         .arg(StoreWords::number(r.minutes), StoreWords::number(r.peak24h));
    text += QStringLiteral("<br>") +
            tr("First contact %1, last %2").arg(wallMinuteText(r.first), wallMinuteText(r.last));
    return text;
}

void NetworkView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    NetworkPicture::Colours colours;
    colours.text = palette().color(QPalette::Text);
    colours.background = palette().color(QPalette::Base);
    colours.selected = palette().color(QPalette::Highlight);
    if (drawing.isEmpty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, tr("Who met whom is drawn here."));
        return;
    }
    drawing.paint(&painter, colours, selected);
}

void NetworkView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void NetworkView::mousePressEvent(QMouseEvent *event)
{
    const int row = rowAt(event->localPos());
    if (event->button() == Qt::LeftButton && row >= 0)
        emit rowClicked(row);
    QWidget::mousePressEvent(event);
}

// The first press of a double click has already emitted rowClicked for its row. The base class is
// not called: it would hand the event to mousePressEvent and emit rowClicked once more.
void NetworkView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int row = rowAt(event->localPos());
    if (event->button() == Qt::LeftButton && row >= 0)
        emit rowActivated(row);
}

bool NetworkView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int row = rowAt(help->pos());
        if (row >= 0)
            QToolTip::showText(help->globalPos(), describe(row), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

/*
 * Draws one bar per period and turns mouse and keyboard input into slot indexes from 0 to count -
 * 1. setDays fills the slot count, bars and count axis that painting, hit testing and tool tips
 * read afterwards, so it comes before setSelected. The input handlers move the keyboard cursor and
 * the marks but never the selection: they emit a signal, and the receiver calls setSelected to
 * show the result. Mouse positions are in widget coordinates, while drawAxes paints relative to
 * the plot's corner.
 */
#include "ui/contactchart.h"

#include <KPlotAxis>
#include <KPlotObject>

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

constexpr int leftPixels = 52; // the count labels
constexpr int rightPixels = 14;
constexpr int topPixels = 10;
constexpr int dragPixels = 4; // less is a click

const QColor barColor(0x3a, 0x7b, 0xc8);
const QColor highlightColor(0xe0, 0x8a, 0x1e);

} // namespace

ContactChart::ContactChart(QWidget *parent)
    : KPlotWidget(parent)
    , unitOne(tr("contact"))
    , unitMany(tr("contacts"))
{
    setShowGrid(false);
    setAntialiasing(false); // crisp bars a pixel or two wide
    // event() shows the chart's own tool tips instead.
    setObjectToolTipShown(false);
    setLeftPadding(leftPixels);
    setRightPadding(rightPixels);
    setTopPadding(topPixels);
    // Room for the date labels, which drawAxes places 5 pixels below the axis.
    setBottomPadding(fontMetrics().height() + 10);
    // The axes are drawn here, with ticks the plot's own would not choose.
    for (const Axis a : {LeftAxis, BottomAxis, TopAxis, RightAxis})
        axis(a)->setVisible(false);
    setMouseTracking(false);
    setFocusPolicy(Qt::StrongFocus);
}

void ContactChart::setUnits(const QString &one, const QString &many)
{
    unitOne = one;
    unitMany = many;
}

int ContactChart::plotWidth() const
{
    return plotArea().width();
}

// Must agree with the paddings set in the constructor, or clicks and bars drift apart. A widget
// smaller than its paddings gives an empty area, not a negative one.
QRect ContactChart::plotArea() const
{
    return QRect(leftPixels, topPixels, std::max(0, width() - leftPixels - rightPixels),
                 std::max(0, height() - topPixels - bottomPadding()));
}

void ContactChart::setDays(const QVector<ContactList::DayCount> &days, const QDate &from, const QDate &to,
                           ContactView::Grouping grouping)
{
    removeAllPlotObjects();
    // removeAllPlotObjects has deleted the object this pointed to; setSelected takes null to mean
    // that nothing is plotted.
    highlight = nullptr;
    selection = -1;
    cursor = -1;
    markFrom = -1;
    first = from;
    last = to;
    group = grouping;
    bars.clear();
    count = 0;
    // With count left at 0, drawAxes paints nothing and the keys are passed on.
    if (!first.isValid()) {
        update();
        return;
    }
    count = ContactView::periodCount(first, last, group);
    bars = ContactView::bars(days, first, last, group);
    int most = 0;
    for (const ContactView::Bar &bar : qAsConst(bars))
        most = std::max(most, bar.contacts);
    counts = ContactView::countAxis(most);

    // Gaps between bars only where there is room for them.
    const double slot = double(plotWidth()) / double(count);
    // Example: 600 pixels for 100 periods give 6-pixel slots and bars of 0.75 slot; for 200
    // periods, 3-pixel slots are filled. setSelected repeats this rule so that the highlight
    // covers its bar, so change both together.
    const double barWidth = slot >= 4 ? 0.75 : 1.0;
    auto *plotted = new KPlotObject(barColor, KPlotObject::Bars);
    plotted->setBarPen(QPen(barColor.darker(120), 0));
    plotted->setBarBrush(barColor);
    // Slot i spans i to i + 1 on the x axis, so the bar of slot 3 is centred on 3.5.
    for (const ContactView::Bar &bar : qAsConst(bars))
        plotted->addPoint(double(bar.index) + 0.5, bar.contacts, QString(), barWidth);
    addPlotObject(plotted);
    // Added after the plain bars so that it is painted over them; it has no points until
    // setSelected gives it one.
    highlight = new KPlotObject(highlightColor, KPlotObject::Bars);
    highlight->setBarPen(QPen(highlightColor.darker(120), 0));
    highlight->setBarBrush(highlightColor);
    addPlotObject(highlight);
    setLimits(0, double(count), 0, counts.top);
    update();
}

// An index out of range clears the selection but leaves the cursor, so the keyboard goes on from
// where it was. Emits nothing, so a periodClicked handler can call it without looping.
void ContactChart::setSelected(qint64 index)
{
    selection = index >= 0 && index < count ? index : -1;
    if (selection >= 0)
        cursor = selection;
    if (highlight) {
        highlight->clearPoints();
        const int contacts = contactsIn(selection);
        // A period without contacts has no bar to recolour; only the band from drawAxes marks it.
        if (selection >= 0 && contacts > 0) {
            const double slot = double(plotWidth()) / double(count);
            highlight->addPoint(double(selection) + 0.5, contacts, QString(), slot >= 4 ? 0.75 : 1.0);
        }
    }
    update();
}

// Unlike periodAt, clamps x into the plot, so a drag that ends outside still reaches the first or
// last slot. Example: 100 pixels and 10 slots, 37 pixels in: 37.5 * 10 / 100 = 3.75, slot 3. Far
// to the right, 99.5 gives 9.95, slot 9. Returns -1 only when there are no slots or no width.
qint64 ContactChart::slotAt(int x) const
{
    const QRect area = plotArea();
    if (count <= 0 || area.width() <= 0)
        return -1;
    const double inside = std::clamp(double(x - area.left()) + 0.5, 0.0, double(area.width()) - 0.5);
    return std::min(count - 1, qint64(std::floor(inside * double(count) / area.width())));
}

qint64 ContactChart::periodAt(const QPoint &position) const
{
    const QRect area = plotArea();
    if (!area.contains(position))
        return -1;
    // The pixel's centre.
    return ContactView::barAt(double(position.x() - area.left()) + 0.5, area.width(), count, bars);
}

QPoint ContactChart::periodPosition(qint64 index) const
{
    // The divisor is at least 1, so an empty chart does not divide by zero.
    const QRect area = plotArea();
    const double x = (double(index) + 0.5) * area.width() / double(std::max<qint64>(count, 1));
    return QPoint(area.left() + int(std::floor(x)), area.center().y());
}

// Clipped to the span: if the first month starts on 1 March but the span on 10 March, this gives
// 10 March. periodLast clips the other end.
QDate ContactChart::periodFirst(qint64 index) const
{
    return std::max(first, ContactView::periodStartAt(index, first, group));
}

QDate ContactChart::periodLast(qint64 index) const
{
    return std::min(last, ContactView::periodEnd(ContactView::periodStartAt(index, first, group), group));
}

// A binary search, so bars must ascend by index. A period without a bar counts 0.
int ContactChart::contactsIn(qint64 index) const
{
    const auto at = std::lower_bound(bars.cbegin(), bars.cend(), index,
                                     [](const ContactView::Bar &bar, qint64 i) { return bar.index < i; });
    return at != bars.cend() && at->index == index ? at->contacts : 0;
}

void ContactChart::drawAxes(QPainter *painter)
{
    // The painter stands at the plot's top left corner.
    const QRect area = plotArea();
    const int w = area.width();
    const int h = area.height();
    // xOf below divides by count, and nothing returns between save and restore.
    if (count <= 0 || w <= 0 || h <= 0)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    const QColor text = foregroundColor();
    const QFontMetrics metrics(font());
    const auto xOf = [&](double index) { return index * w / double(count); };

    // The selection over its whole slot, at least a few pixels wide.
    if (selection >= 0) {
        const double left = xOf(double(selection));
        // With 1000 slots in 300 pixels a slot is 0.3 wide. The band becomes 3 wide and moves left
        // by 1.35 to stay centred on its slot.
        const double width = std::max(xOf(double(selection + 1)) - left, 3.0);
        const QRectF band(left + (xOf(double(selection + 1)) - left - width) / 2, 0, width, h);
        QColor fill = highlightColor;
        fill.setAlpha(60);
        painter->fillRect(band, fill);
        painter->setPen(QPen(highlightColor.darker(110), 1));
        painter->drawRect(band.adjusted(0, 0, -1, -1));
    }
    if (dragging) {
        // From widget to plot coordinates, kept inside the plot when the pointer leaves it.
        const int a = std::clamp(pressX, area.left(), area.right()) - area.left();
        const int b = std::clamp(dragX, area.left(), area.right()) - area.left();
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlpha(70);
        painter->fillRect(QRect(std::min(a, b), 0, std::abs(b - a) + 1, h), fill);
    }

    if (hasFocus()) {
        // Where the keyboard is, and the range it marks.
        const qint64 at = std::max<qint64>(cursor, 0);
        if (markFrom >= 0) {
            // Both ends are included: a mark at 5 with the cursor at 3 covers slots 3 to 5, from
            // xOf(3) to xOf(6).
            const double left = xOf(double(std::min(markFrom, at)));
            const double right = xOf(double(std::max(markFrom, at) + 1));
            QColor fill = palette().color(QPalette::Highlight);
            fill.setAlpha(70);
            painter->fillRect(QRectF(left, 0, std::max(right - left, 2.0), h), fill);
        }
        const double left = xOf(double(at));
        const double width = std::max(xOf(double(at + 1)) - left, 3.0);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
        painter->drawRect(QRectF(left, 0, width, h - 1));
        QPen frame(palette().color(QPalette::Highlight), 2);
        painter->setPen(frame);
        // Negative coordinates reach into the paddings, so the focus frame surrounds the whole
        // widget.
        painter->drawRect(QRect(-leftPixels + 1, -topPixels + 1, w + leftPixels + rightPixels - 2,
                                h + topPixels + bottomPadding() - 2));
    }

    painter->setPen(QPen(text, 1));
    painter->drawLine(0, h, w, h);
    painter->drawLine(0, 0, 0, h);

    // Counts: whole numbers, each once.
    const QStringList labels = ContactView::countLabels(counts, locale());
    for (int i = 0; i < labels.size(); ++i) {
        // y grows downwards: with h 200, step 5 and top 20, label 1 lies at 200 - 50 = 150.
        const int y = h - int(std::lround(double(i) * counts.step * h / counts.top));
        painter->drawLine(-4, y, 0, y);
        painter->drawText(QRect(-leftPixels, y - metrics.height() / 2, leftPixels - 7, metrics.height()),
                          Qt::AlignRight | Qt::AlignVCenter, labels.at(i));
    }

    // Dates at calendar boundaries that fit the grouping.
    const int labelPixels = metrics.horizontalAdvance(QStringLiteral("28 Sep 2026")) + 14;
    // The first x still free for a label. A label that would start before it is skipped, though
    // its tick is already drawn.
    int freeFrom = -leftPixels;
    for (const ContactView::DateTick &tick :
         ContactView::dateTicks(first, last, group, w, labelPixels, locale())) {
        // A tick on the start of the period: where its slot begins.
        const int x = int(std::lround(xOf(double(tick.index))));
        painter->drawLine(x, h, x, h + 4);
        const int labelWidth = metrics.horizontalAdvance(tick.label);
        const int left = std::clamp(x - labelWidth / 2, -leftPixels + 2, w + rightPixels - labelWidth);
        if (left < freeFrom)
            continue;
        painter->drawText(QRect(left, h + 5, labelWidth, metrics.height()), Qt::AlignCenter, tick.label);
        freeFrom = left + labelWidth + 8;
    }
    painter->restore();
}

void ContactChart::mousePressEvent(QMouseEvent *event)
{
    // A pressX of 0 or more means a left press inside the plot; the move and release handlers
    // ignore any other.
    if (event->button() == Qt::LeftButton && plotArea().contains(event->pos()) && count > 0) {
        pressX = dragX = event->pos().x();
        dragging = false;
    }
    KPlotWidget::mousePressEvent(event);
}

void ContactChart::mouseMoveEvent(QMouseEvent *event)
{
    if (pressX >= 0 && (event->buttons() & Qt::LeftButton)) {
        dragX = event->pos().x();
        // Once a drag, always a drag until release: pressing at 100, moving to 104 and returning
        // to 101 is not a click.
        dragging = dragging || std::abs(dragX - pressX) >= dragPixels;
        update();
    }
    KPlotWidget::mouseMoveEvent(event);
}

void ContactChart::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && pressX >= 0) {
        const int from = pressX;
        const int to = event->pos().x();
        // Measured again, since a release may come without a move event before it.
        const bool wasDrag = dragging || std::abs(to - from) >= dragPixels;
        // Cleared before emitting, because a directly connected receiver runs inside the emit and
        // may change the chart.
        pressX = dragX = -1;
        dragging = false;
        update();
        if (wasDrag) {
            emit rangeDragged(slotAt(std::min(from, to)), slotAt(std::max(from, to)));
        } else {
            const qint64 index = periodAt(event->pos());
            if (index >= 0)
                emit periodClicked(index);
        }
    }
    KPlotWidget::mouseReleaseEvent(event);
}

void ContactChart::keyPressEvent(QKeyEvent *event)
{
    if (count <= 0) {
        KPlotWidget::keyPressEvent(event);
        return;
    }
    const qint64 from = cursor >= 0 ? cursor : std::max<qint64>(selection, 0);
    qint64 to = -1;
    switch (event->key()) {
    case Qt::Key_Left:
        // With no cursor yet, the first arrow lands on the starting slot instead of stepping past
        // it: Right gives 0, then 1.
        to = std::max<qint64>(from - (cursor >= 0 ? 1 : 0), 0);
        break;
    case Qt::Key_Right:
        to = std::min<qint64>(from + (cursor >= 0 ? 1 : 0), count - 1);
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = count - 1;
        break;
    case Qt::Key_Space:
        cursor = from;
        emit periodClicked(from);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A mark whose ends coincide is no range, so Enter then acts like Space.
        if (markFrom >= 0 && markFrom != from) {
            const qint64 a = std::min(markFrom, from), b = std::max(markFrom, from);
            markFrom = -1;
            update();
            emit rangeDragged(a, b);
        } else {
            cursor = from;
            emit periodClicked(from);
        }
        return;
    case Qt::Key_Escape:
        if (markFrom >= 0) {
            markFrom = -1;
            update();
            return;
        }
        // Without a mark Esc is not consumed here, so a parent can still act on it.
        KPlotWidget::keyPressEvent(event);
        return;
    default:
        KPlotWidget::keyPressEvent(event);
        return;
    }
    // Only the arrows, Home and End get here. From slot 4, Shift+Right twice keeps markFrom at 4
    // and moves the cursor to 6, without a signal; Enter then emits rangeDragged(4, 6).
    if (event->modifiers() & Qt::ShiftModifier) {
        if (markFrom < 0)
            markFrom = from;
        cursor = to;
        update();
        return;
    }
    markFrom = -1;
    cursor = to;
    update();
    // Clicking the selected period may unselect it, so Left at slot 0 must not report slot 0
    // again.
    if (to != selection)
        emit periodClicked(to);
}

void ContactChart::focusInEvent(QFocusEvent *event)
{
    KPlotWidget::focusInEvent(event);
    // drawAxes shows the cursor and frame only with focus, so both focus changes repaint.
    update();
}

void ContactChart::focusOutEvent(QFocusEvent *event)
{
    KPlotWidget::focusOutEvent(event);
    update();
}

void ContactChart::resizeEvent(QResizeEvent *event)
{
    KPlotWidget::resizeEvent(event);
    // Sent for a change of height too. The bars keep their relative width until setDays runs
    // again.
    emit plotWidthChanged();
}

bool ContactChart::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return KPlotWidget::event(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    const qint64 index = periodAt(help->pos());
    if (index < 0) {
        // Removes a tip left from a period when the pointer rests outside the plot.
        QToolTip::hideText();
        return true;
    }
    const int contacts = contactsIn(index);
    QToolTip::showText(
        help->globalPos(),
        tr("%1: %2 %3")
            .arg(ContactView::periodText(ContactView::periodStartAt(index, first, group), group, locale()),
                 locale().toString(contacts), contacts == 1 ? unitOne : unitMany),
        this);
    return true;
}

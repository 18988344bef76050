/*
 * Draws a trace as dots on rings around the traced person and finds the dot or label under a
 * point. setTrace turns the rows into nodes, layout gives the nodes their place, dot size, parent
 * and label box, and paint and nodeAt read what layout left. Node 0 is the centre, and row r
 * becomes node r + 1. A node's parent stays -1 until layout has run and paint follows it as an
 * index, so the order is setTrace, layout, paint, with a new layout after each new trace.
 */
#include "report/networkpicture.h"

#include "ops/tracerequest.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

} // namespace

// A tag that the roster does not know is written as a number: in decimal, or in hexadecimal filled
// up to eight digits, so 0x12ab gives 0X000012AB.
QString NetworkPicture::labelOf(quint16 tag, const Roster &people, bool decimalIds)
{
    const Person *person = people.find(tag);
    if (person)
        return person->name;
    return decimalIds ? QString::number(tag)
                      : QStringLiteral("0X%1").arg(tag, 8, 16, QLatin1Char('0')).toUpper();
}

void NetworkPicture::setTrace(quint16 traced, const QVector<TraceRow> &rows, const Roster &people,
                              bool decimalIds)
{
    nodes.clear();
    // Starts at 1, not 0, because paint divides by it: a trace whose rows all have 0 minutes still
    // gets its thin lines.
    mostMinutes = 1;
    Node centre;
    centre.tag = traced;
    centre.label = labelOf(traced, people, decimalIds);
    nodes.append(centre);
    for (int r = 0; r < rows.size(); ++r) {
        const TraceRow &row = rows.at(r);
        Node node;
        node.row = r;
        node.tag = row.tag;
        node.degree = row.degree;
        node.close = row.close;
        node.minutes = row.minutes;
        // An int holds more than a tag can, so -1 for "no via" differs from every tag, 0 included.
        node.via = row.hasVia ? int(row.via) : -1;
        node.label = labelOf(row.tag, people, decimalIds);
        nodes.append(node);
        mostMinutes = std::max(mostMinutes, row.minutes);
    }
}

void NetworkPicture::layout(const QRectF &area, const QFont &font)
{
    labelFont = font;
    if (nodes.isEmpty())
        return;
    const QFontMetricsF metrics(font);
    const QPointF centre = area.center();
    const double room = std::min(area.width(), area.height()) / 2;
    // Room outside the outer ring for its labels: the widest, within reason.
    QFont boldFont = font;
    boldFont.setBold(true);
    // The centre and the close contacts are written in bold, so the room is measured in bold for
    // all.
    const QFontMetricsF widest(boldFont);
    double labelWidth = 0;
    for (const Node &node : qAsConst(nodes))
        labelWidth = std::max(labelWidth, widest.horizontalAdvance(node.label));
    // An area 560 across has room 280. A widest label of 60 takes 74, which leaves an outer ring
    // of radius 206 and, with a second degree, an inner one of 103. A label of 200 is held to 112
    // and leaves 168.
    const double labelRoom = std::min(room * 0.4, labelWidth + 14);
    bool deep = false;
    QHash<quint16, int> firstByTag;
    for (int i = 1; i < nodes.size(); ++i) {
        if (nodes.at(i).degree == 1)
            firstByTag.insert(nodes.at(i).tag, i);
        else
            deep = true;
    }
    const double outer = std::max(room - labelRoom, room * 0.5);
    const double inner = deep ? outer * 0.5 : outer;

    // The second degree grouped under their via; those whose via is not
    // shown (left out by the minimum) form a group of their own.
    QVector<int> firsts;
    for (int i = 1; i < nodes.size(); ++i) {
        nodes[i].parent = 0;
        if (nodes.at(i).degree == 1)
            firsts.append(i);
    }
    QVector<QVector<int>> groups(firsts.size());
    QVector<int> unplaced;
    for (int i = 1; i < nodes.size(); ++i) {
        Node &node = nodes[i];
        if (node.degree == 1)
            continue;
        // A via that is no first-degree node finds -1, just like a missing via. Such a node keeps
        // the centre as its parent, and paint draws that line dashed.
        const int parent = node.via >= 0 ? firstByTag.value(quint16(node.via), -1) : -1;
        if (parent < 0) {
            unplaced.append(i);
            continue;
        }
        node.parent = parent;
        groups[firsts.indexOf(parent)].append(i);
    }
    // Sectors in proportion to the people each holds.
    double total = 0;
    for (const QVector<int> &g : qAsConst(groups))
        total += 1 + g.size();
    total += unplaced.size();
    double angle = -pi / 2; // from the top, clockwise
    const auto place = [&](int i, double radius, double a) {
        nodes[i].at = centre + QPointF(radius * std::cos(a), radius * std::sin(a));
    };
    // One step is one person's share of the circle. A with three people behind it, B with none and
    // one unplaced make 4 + 1 + 1 = 6, so a step is 60 degrees. A's sector is 240 degrees with A
    // at 120 and its people at 60, 120 and 180; B stands at 270 and the unplaced one at 330.
    const double step = total > 0 ? 2 * pi / total : 0;
    for (int g = 0; g < firsts.size(); ++g) {
        const QVector<int> &kids = groups.at(g);
        const double sector = step * (1 + kids.size());
        place(firsts.at(g), inner, angle + sector / 2);
        for (int k = 0; k < kids.size(); ++k)
            place(kids.at(k), outer, angle + step * (k + 1));
        angle += sector;
    }
    for (int i : qAsConst(unplaced)) {
        place(i, outer, angle + step / 2);
        angle += step;
    }
    nodes[0].at = centre;

    // Dots by how many there are, so a crowd stays a crowd of dots.
    const double dot = std::clamp(2 * pi * outer / std::max(1, nodes.size()) / 3, 2.0, 6.0);
    nodes[0].radius = dot + 4;
    for (int i = 1; i < nodes.size(); ++i)
        nodes[i].radius = nodes.at(i).degree == 1 ? dot + 1 : dot;

    // Labels outward from their dot, the most exposed first; one that would
    // overlap a label already placed, or leave the area, is left out.
    QVector<int> order;
    for (int i = 1; i < nodes.size(); ++i)
        order.append(i);
    // Stable, so nodes alike in closeness, degree and minutes keep the order of the rows, and the
    // same trace in the same area shows the same labels.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Node &x = nodes.at(a), &y = nodes.at(b);
        if (x.close != y.close)
            return x.close;
        if (x.degree != y.degree)
            return x.degree < y.degree;
        return x.minutes > y.minutes;
    });
    order.prepend(0);
    QVector<bool> hasChildren(nodes.size(), false);
    for (int i = 1; i < nodes.size(); ++i) {
        if (nodes.at(i).parent > 0)
            hasChildren[nodes.at(i).parent] = true;
    }
    QVector<QRectF> taken;
    const double h = metrics.height();
    QFont bold = font;
    bold.setBold(true);
    const QFontMetricsF boldMetrics(bold);
    for (int i : qAsConst(order)) {
        Node &node = nodes[i];
        node.labelShown = false;
        // Bold by the same rule as in paint; if the two differed, the text drawn would not match
        // the box tested here.
        const double w = (i == 0 || node.close ? boldMetrics : metrics).horizontalAdvance(node.label);
        QRectF box;
        if (i == 0 || hasChildren.at(i)) {
            // Outward would lie on the lines to the outer ring: below instead.
            box = QRectF(node.at.x() - w / 2, node.at.y() + node.radius + 2, w, h);
        } else {
            const QPointF d = node.at - centre;
            const double len = std::hypot(d.x(), d.y());
            const QPointF u = len > 0 ? d / len : QPointF(1, 0);
            const QPointF anchor = node.at + u * (node.radius + 3);
            const double x = u.x() >= 0 ? anchor.x() : anchor.x() - w;
            // Slides the box with the direction: straight up its lower edge meets the anchor,
            // sideways it is centred on it, straight down its upper edge meets it.
            const double y = anchor.y() - h / 2 + u.y() * h / 2;
            box = QRectF(x, y, w, h);
        }
        if (!area.contains(box))
            continue;
        const QRectF padded = box.adjusted(-1, -1, 1, 1);
        if (std::any_of(taken.cbegin(), taken.cend(), [&](const QRectF &t) { return t.intersects(padded); }))
            continue;
        taken.append(box);
        node.labelBox = box;
        node.labelShown = true;
    }
}

void NetworkPicture::paint(QPainter *painter, const Colours &colours, int selectedRow) const
{
    if (nodes.isEmpty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Lines first, the thin ones under the thick, the close ones on top.
    QVector<int> order;
    for (int i = 1; i < nodes.size(); ++i)
        order.append(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const Node &x = nodes.at(a), &y = nodes.at(b);
        if (x.close != y.close)
            return !x.close;
        return x.minutes < y.minutes;
    });
    for (int i : qAsConst(order)) {
        const Node &node = nodes.at(i);
        // Between 0.75 and 6 units. The root keeps short meetings visible: a quarter of the most
        // minutes gives 0.75 + 5.25 * 0.5 = 3.375, more than half the widest line.
        const double width = 0.75 + 5.25 * std::sqrt(double(node.minutes) / double(mostMinutes));
        QColor colour = node.close ? colours.close : colours.line;
        if (node.degree > 1)
            colour.setAlpha(190);
        QPen pen(colour, width);
        pen.setCapStyle(Qt::RoundCap);
        if (node.degree > 1 && node.parent == 0)
            pen.setStyle(Qt::DashLine); // reached through someone not shown
        painter->setPen(pen);
        painter->drawLine(nodes.at(node.parent).at, node.at);
    }
    // Dots: the first degree filled, the second ringed.
    for (int i = nodes.size() - 1; i >= 0; --i) {
        const Node &node = nodes.at(i);
        const QColor colour = i == 0 ? colours.centre : node.close ? colours.close : colours.line.darker(130);
        painter->setPen(QPen(colour, node.degree > 1 ? 1.5 : 1));
        painter->setBrush(node.degree > 1 ? QBrush(colours.background) : QBrush(colour));
        painter->drawEllipse(node.at, node.radius, node.radius);
        // selectedRow counts rows, not nodes. The default of -2 matches no row, and the centre is
        // never marked.
        if (i > 0 && node.row == selectedRow) {
            painter->setPen(QPen(colours.selected, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(node.at, node.radius + 3, node.radius + 3);
        }
    }
    painter->setFont(labelFont);
    for (const Node &node : nodes) {
        if (!node.labelShown)
            continue;
        QFont font = labelFont;
        font.setBold(node.row < 0 || node.close);
        painter->setFont(font);
        // On the background's colour: a line under a name does not cross it.
        QColor backing = colours.background;
        backing.setAlpha(215);
        painter->fillRect(node.labelBox.adjusted(-2, 0, 2, 0), backing);
        painter->setPen(node.row < 0 ? colours.centre : colours.text);
        painter->drawText(node.labelBox, Qt::AlignCenter | Qt::TextDontClip, node.label);
    }
    painter->restore();
}

// Returns an index into the nodes, not a row; the node's own row leads back to the trace. A dot
// may be missed by 3 units and still counts, and labels are tried only when no dot was hit.
int NetworkPicture::nodeAt(const QPointF &point) const
{
    // A dot first, the nearest; then a label.
    int best = -1;
    double nearest = 0;
    for (int i = 0; i < nodes.size(); ++i) {
        const Node &node = nodes.at(i);
        const double d = std::hypot(node.at.x() - point.x(), node.at.y() - point.y());
        if (d <= node.radius + 3 && (best < 0 || d < nearest)) {
            best = i;
            nearest = d;
        }
    }
    for (int i = 0; best < 0 && i < nodes.size(); ++i) {
        if (nodes.at(i).labelShown && nodes.at(i).labelBox.contains(point))
            best = i;
    }
    return best;
}

int NetworkPicture::labelsShown() const
{
    return int(std::count_if(nodes.cbegin(), nodes.cend(), [](const Node &n) { return n.labelShown; }));
}

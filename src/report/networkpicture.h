#pragma once

#include "store/people.h"
#include "store/trace.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

class QPainter;

// Who met whom, as a radial picture: the traced person in the centre, the
// first degree on an inner ring, the second degree on an outer ring beside
// the person they were reached through (via), each line as thick as its
// minutes, close contacts in the close colour, names (or tags) as labels.
// Labels that would overlap are left out, the most exposed kept first, so
// hundreds of people stay legible. No widget: the window and the report
// draw the same picture.
class NetworkPicture
{
public:
    struct Node
    {
        int row = -1; // into the trace's rows; -1: the traced person
        quint16 tag = 0;
        int degree = 0;
        bool close = false;
        QPointF at;
        double radius = 0;
        QString label;
        bool labelShown = false;
        QRectF labelBox;
        int parent = -1; // the node its line comes from (the centre: 0)
        qint64 minutes = 0;
        int via = -1; // degree 2: the tag it was reached through
    };

    // The colours; the widget takes its palette's text and base.
    struct Colours
    {
        QColor text = Qt::black;
        QColor background = Qt::white;
        QColor line = QColor(0x9a, 0xa0, 0xa6);
        QColor close = QColor(0xd9, 0x48, 0x0f);
        QColor centre = QColor(0x1c, 0x3d, 0x6e);
        QColor selected = QColor(0x1f, 0x77, 0xd0);
    };

    void setTrace(quint16 traced, const QVector<TraceRow> &rows, const Roster &people, bool decimalIds);
    bool isEmpty() const { return nodes.isEmpty(); }

    // Lays the picture out in `area` with labels in `font` (a pixel size
    // keeps it the same on screen and on paper).
    void layout(const QRectF &area, const QFont &font);
    void paint(QPainter *painter, const Colours &colours, int selectedRow = -2) const;

    // The node under `point`, or -1.
    int nodeAt(const QPointF &point) const;
    const QVector<Node> &allNodes() const { return nodes; }
    int labelsShown() const;

    // The text a tag shows: its name, or the tag as the window writes tags.
    static QString labelOf(quint16 tag, const Roster &people, bool decimalIds);

private:
    QVector<Node> nodes; // the centre first
    QFont labelFont;
    qint64 mostMinutes = 1;
};

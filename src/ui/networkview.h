#pragma once

#include "report/networkpicture.h"

#include <QWidget>

// The picture of who met whom in the Trace window (NetworkPicture, the
// report's drawing): hovering a person tells minutes, peak and first and
// last contact; a click selects the person's row, a double-click traces
// that person.
class NetworkView : public QWidget
{
    Q_OBJECT

public:
    explicit NetworkView(QWidget *parent = nullptr);

    void setTrace(quint16 traced, const QVector<TraceRow> &rows, const Roster &people, bool decimalIds);
    void clear();
    // The row drawn as selected (-1: none).
    void setSelectedRow(int row);

    const NetworkPicture &picture() const { return drawing; }
    // The centre of a row's dot, in the widget (for tests and tool tips).
    QPointF pointOfRow(int row) const;
    // The tool tip text of a row.
    QString describe(int row) const;

    QSize sizeHint() const override { return QSize(360, 360); }
    QSize minimumSizeHint() const override { return QSize(200, 200); }

signals:
    void rowClicked(int row);
    void rowActivated(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void relayout();
    int rowAt(const QPointF &point) const;

    NetworkPicture drawing;
    QVector<TraceRow> rows;
    Roster people;
    bool decimal = false;
    int selected = -1;
};

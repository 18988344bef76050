#pragma once

#include "store/people.h"
#include "store/trace.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QColor>
#include <QString>
#include <QVector>

// The rows of an exposure trace as a table: one exposed tag a row, in the
// trace's order, tags in the user's INT/HEX choice, with the name and team
// the roster gives (only handed one for the modes that may see names). Close
// contacts are marked in words (their Close column) and in bold, not by
// colour alone; second-degree rows are tinted apart from first-degree ones.
class TraceTable : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        Tag,
        Name,
        Team,
        Degree,
        Contacts,
        Minutes,
        Peak24h,
        Close,
        First,
        Last,
        SeenBy,
        Via,
        ColumnCount
    };
    // Numbers and times as numbers, for sorting.
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit TraceTable(QObject *parent = nullptr);

    void setRows(const QVector<TraceRow> &rows, bool decimalIds, const Roster &people = Roster());
    const QVector<TraceRow> &rows() const { return list; }
    const Roster &people() const { return roster; }
    // The tints of the rows: by degree, and close or not.
    static QColor tint(int degree, bool close);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // "42" or "0X0000002A", as the contacts' CSV writes tag ids.
    static QString tagText(quint16 tag, bool decimalIds);
    // "tag,degree,contacts,minutes,peak24h,close,first,last,seenBy,via,name,team"
    // and a line per row (the tags decimal numbers, close true/false, times
    // "YYYY-MM-DD hh:mm", seenBy one/both, via empty for degree 1, name and
    // team empty for a tag without them), every line ending in a line feed:
    // the command line's trace --csv, byte for byte.
    static QByteArray csv(const QVector<TraceRow> &rows, const Roster &people = Roster());

private:
    QVector<TraceRow> list;
    bool decimal = true;
    Roster roster;
};

/*
 * Presents a finished trace as a table model, one row for each TraceRow. setRows replaces the
 * rows, the id format and the roster together, and data() works out each cell from them on demand.
 * A column has two readings, the text it shows and, under SortRole, a plain value for a sort proxy
 * to compare, so that dates and numbers do not sort as text. Model row n is entry n of rows(); a
 * view that sorts through a proxy must map its row back before looking there.
 */
#include "ui/tracetable.h"

#include <QColor>
#include <QFont>

TraceTable::TraceTable(QObject *parent)
    : QAbstractTableModel(parent)
{}

void TraceTable::setRows(const QVector<TraceRow> &rows, bool decimalIds, const Roster &people)
{
    // The three members change inside one reset, so views and proxies drop their old indexes and
    // never pair new rows with an old roster.
    beginResetModel();
    list = rows;
    decimal = decimalIds;
    roster = people;
    endResetModel();
}

QColor TraceTable::tint(int degree, bool close)
{
    if (degree > 1)
        return close ? QColor(0xf3, 0xdf, 0xe6) : QColor(0xeb, 0xee, 0xf7);
    // A first-degree row that is not close gets an invalid colour, which data() turns into no
    // background of its own.
    return close ? QColor(0xfd, 0xe9, 0xcf) : QColor();
}

int TraceTable::rowCount(const QModelIndex &parent) const
{
    // A cell has no children; only the invisible root has rows.
    return parent.isValid() ? 0 : list.size();
}

int TraceTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TraceTable::tagText(quint16 tag, bool decimalIds)
{
    // Tag 2571 is "2571" or, padded to eight hex digits and upper-cased, "0X00000A0B".
    return decimalIds ? QString::number(tag)
                      : QStringLiteral("0X%1").arg(tag, 8, 16, QLatin1Char('0')).toUpper();
}

QVariant TraceTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= list.size())
        return QVariant();
    const TraceRow &row = list.at(index.row());
    const auto column = Column(index.column());
    // What a column sorts by; the number columns show it as it is.
    const auto sortValue = [&]() -> QVariant {
        switch (column) {
        case Tag:
            return row.tag;
        case Name:
            // Lower case, so that sorting does not set capitals apart from small letters.
            return roster.name(row.tag).toLower();
        case Team:
            return roster.team(row.tag).toLower();
        case Degree:
            return row.degree;
        case Contacts:
            return row.contacts;
        case Minutes:
            return row.minutes;
        case Peak24h:
            return row.peak24h;
        case Close:
            // 0 or 1, so an ascending sort puts the close contacts last.
            return int(row.close);
        case First:
            return row.first;
        case Last:
            return row.last;
        case SeenBy:
            return int(row.seenByBoth);
        case Via:
            // Tags start at 0, so -1 keeps the rows without a via together, ahead of tag 0 when
            // ascending.
            return row.hasVia ? QVariant(row.via) : QVariant(-1);
        default:
            return QVariant();
        }
    };
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case Tag:
            return tagText(row.tag, decimal);
        case Name:
            return roster.name(row.tag);
        case Team:
            return roster.team(row.tag);
        case Close:
            return row.close ? tr("Yes") : tr("No");
        case First:
            return wallMinuteText(row.first);
        case Last:
            return wallMinuteText(row.last);
        case SeenBy:
            return row.seenByBoth ? tr("both badges") : tr("one badge");
        case Via:
            if (!row.hasVia)
                return QString();
            // A via without a name in the roster falls back to its tag; the tool tip gives the tag
            // in both cases.
            return roster.find(row.via) ? roster.name(row.via) : tagText(row.via, decimal);
        default:
            return sortValue();
        }
    case SortRole:
        return sortValue();
    case Qt::FontRole:
        if (row.close) {
            // Only the weight is set, so the view keeps its own family and size.
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return QVariant();
    case Qt::BackgroundRole: {
        // Besides the words and the bold type, a tint to find them at a
        // glance; the second degree in tints of its own.
        const QColor colour = tint(row.degree, row.close);
        return colour.isValid() ? QVariant(colour) : QVariant();
    }
    case Qt::TextAlignmentRole:
        return int(column == Tag || column == Name || column == Team || column == Via
                       ? Qt::AlignLeft | Qt::AlignVCenter
                       : Qt::AlignCenter);
    case Qt::ToolTipRole:
        if (column == Close)
            return row.close ? tr("A close contact: at least this long within 24 hours")
                             : tr("Not a close contact");
        if (column == SeenBy)
            return row.seenByBoth ? tr("Logged by both badges at about the same time")
                                  : tr("Logged by one badge only");
        if (column == Via && row.hasVia)
            return tr("Reached through tag %1").arg(tagText(row.via, decimal));
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant TraceTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers are left to the base class, which numbers them from 1.
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole) {
        switch (section) {
        case Tag:
            return tr("Tag");
        case Name:
            return tr("Name");
        case Team:
            return tr("Team");
        case Degree:
            return tr("Degree");
        case Contacts:
            return tr("Contacts");
        case Minutes:
            return tr("Minutes");
        case Peak24h:
            return tr("Peak 24 h");
        case Close:
            return tr("Close contact");
        case First:
            return tr("First");
        case Last:
            return tr("Last");
        case SeenBy:
            return tr("Seen by");
        case Via:
            return tr("Via");
        default:
            return QVariant();
        }
    }
    if (role == Qt::ToolTipRole) {
        switch (section) {
        case Degree:
            return tr("1: met the traced tag; 2: met a tag of degree 1 after that tag's first meeting");
        case Contacts:
            return tr("Contacts; the records of both badges of one meeting count once");
        case Minutes:
            return tr("Minutes of all contacts");
        case Peak24h:
            return tr("The most minutes of contacts within any 24 hours (degree 2: with one tag of "
                      "degree 1)");
        case Via:
            return tr("Degree 2: the person of degree 1 through whom its peak was reached");
        default:
            return QVariant();
        }
    }
    return QVariant();
}

QByteArray TraceTable::csv(const QVector<TraceRow> &rows, const Roster &people)
{
    // The user's INT/HEX choice is not passed on, so it has no effect on the file.
    return traceCsv(rows, people);
}

/*
 * Adds up a contact list per tag and shows the result as a flat, sorted table model. The pass over
 * the list stores row numbers rather than texts, and data later goes back to the list through them
 * for dates, times and the tag's text. The totals and the list pointer therefore belong together:
 * setContacts replaces both, and must be called again when the list changes. Names are kept apart,
 * so they survive such a change and affect only how tags are shown.
 */
#include "export/tagsummary.h"

#include <QLocale>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Puts day and time on one scale of minutes, so that moments compare as plain numbers: day 2 at
// 01:30 is 2 * 1440 + 90 = 2970. The widening comes before the multiplication, which would
// otherwise risk overflowing an int.
qint64 moment(const ContactList::Row &row)
{
    return qint64(row.day) * 1440 + row.minuteOfDay;
}

} // namespace

QVector<TagSummary::Total> TagSummary::totals(const ContactList &contacts, const Counted &counted,
                                              int keepTag)
{
    // One slot per possible tag: a pass over the rows without a lookup.
    const auto perTag = std::make_unique<Total[]>(65536);
    bool keepMet = false;
    for (int i = 0; i < contacts.size(); ++i) {
        const ContactList::Row &row = contacts.row(i);
        Total &total = perTag[row.contactTag];
        // Runs before the filter so that the kept tag gets its number and a row for its text even
        // if none of its contacts is counted; contacts then stays 0. The first counted row, if one
        // follows, replaces anyRow.
        if (row.contactTag == keepTag && !keepMet) {
            keepMet = true;
            total.tag = row.contactTag;
            total.anyRow = i;
        }
        if (counted && !counted(i))
            continue;
        if (total.contacts++ == 0) {
            total.tag = row.contactTag;
            total.anyRow = i;
        }
        total.minutes += row.duration;
        // An undated contact has already been added to the count and the minutes, but can't be
        // first or last.
        if (row.day == ContactList::noDay)
            continue;
        // The strict comparisons here and below keep the row met first when two contacts share a
        // minute.
        if (total.firstRow < 0 || moment(row) < moment(contacts.row(total.firstRow)))
            total.firstRow = i;
        if (total.lastRow < 0 || moment(row) > moment(contacts.row(total.lastRow)))
            total.lastRow = i;
    }
    QVector<Total> result;
    for (int tag = 0; tag < 65536; ++tag) {
        if (perTag[tag].contacts > 0 || (tag == keepTag && keepMet))
            result.append(perTag[tag]);
    }
    // The tag breaks the last tie, because std::sort doesn't keep the order of equal elements. Tag
    // 5 with 30 minutes in 2 contacts, tag 3 with 30 in 1 and tag 9 with 10 in 4 come out as 5, 3,
    // 9.
    std::sort(result.begin(), result.end(), [](const Total &a, const Total &b) {
        if (a.minutes != b.minutes)
            return a.minutes > b.minutes;
        if (a.contacts != b.contacts)
            return a.contacts > b.contacts;
        return a.tag < b.tag;
    });
    return result;
}

TagSummary::TagSummary(QObject *parent)
    : QAbstractTableModel(parent)
{}

void TagSummary::setContacts(const ContactList *contacts, const Counted &counted, int keepTag)
{
    beginResetModel();
    list = contacts;
    rows = contacts ? totals(*contacts, counted, keepTag) : QVector<Total>();
    endResetModel();
}

int TagSummary::rowOf(int tag) const
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).tag == tag)
            return i;
    }
    return -1;
}

int TagSummary::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows.size();
}

int TagSummary::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TagSummary::when(int row) const
{
    if (row < 0)
        return QString();
    return QString(list->field(row, ContactList::Date)) + QLatin1Char(' ') +
           QString(list->field(row, ContactList::Time));
}

QVariant TagSummary::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size() || !list)
        return QVariant();
    const Total &total = rows.at(index.row());
    if (role == Qt::TextAlignmentRole)
        return int(index.column() == Contacts || index.column() == Minutes ? Qt::AlignRight | Qt::AlignVCenter
                                                                           : Qt::AlignCenter);
    // Raw numbers, because as text 1000 would sort before 200. A tag without a dated contact gets
    // the smallest value and so precedes the dated ones in ascending order.
    if (role == SortRole) {
        switch (index.column()) {
        case Tag:
            return int(total.tag);
        case Contacts:
            return total.contacts;
        case Minutes:
            return total.minutes;
        case First:
            return total.firstRow < 0 ? std::numeric_limits<qint64>::min()
                                      : moment(list->row(total.firstRow));
        case Last:
            return total.lastRow < 0 ? std::numeric_limits<qint64>::min() : moment(list->row(total.lastRow));
        default:
            return QVariant();
        }
    }
    if (role == Qt::ToolTipRole && index.column() == Tag) {
        const auto person = people.constFind(total.tag);
        if (person == people.constEnd())
            return QVariant();
        // Both texts go into one arg call, so a %2 inside a name isn't taken for a placeholder.
        return person->team.isEmpty() ? person->name : tr("%1, %2").arg(person->name, person->team);
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case Tag:
        return tagText(total.tag, QString(list->field(total.anyRow, ContactList::ContactTag)));
    case Contacts:
        return QLocale().toString(total.contacts);
    case Minutes:
        return QLocale().toString(total.minutes);
    case First:
        return when(total.firstRow);
    case Last:
        return when(total.lastRow);
    default:
        return QVariant();
    }
}

QVariant TagSummary::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Tag:
        return tr("Contact tag");
    case Contacts:
        return tr("Contacts");
    case Minutes:
        return tr("Minutes");
    case First:
        return tr("First contact");
    case Last:
        return tr("Last contact");
    default:
        return QVariant();
    }
}

void TagSummary::setNames(const QHash<quint16, Name> &names)
{
    people = names;
    // Only the tag column depends on the names and the row order doesn't, so no reset is needed.
    // An empty table has no valid corner indexes to report.
    if (!rows.isEmpty())
        emit dataChanged(index(0, Tag), index(rows.size() - 1, Tag));
}

QString TagSummary::tagText(quint16 tag, const QString &tagAsWritten) const
{
    const auto person = people.constFind(tag);
    return person == people.constEnd() ? tagAsWritten
                                       : QStringLiteral("%1 (%2)").arg(person->name, tagAsWritten);
}

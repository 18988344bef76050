/*
 * Presents a ContactList as a flat Qt table and narrows and sorts that table without copying rows.
 * The source model hands out texts on request, while the proxy goes past data() and reads the
 * list's typed values by source row for its filters and its ordering. The setters store a
 * condition and have the proxy's mapping rebuilt, so the source list is never changed by
 * filtering. Row numbers given to the single-filter tests are source rows, not the proxy's, and
 * the proxy needs its source attached through setContactsModel.
 */
#include "export/contactsmodel.h"

#include <algorithm>
#include <limits>

ContactsModel::ContactsModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

// The swap sits inside a model reset because size, texts and the first column's title may change
// together; attached proxies and views then drop their old indexes and ask again.
void ContactsModel::setContacts(ContactList contacts)
{
    beginResetModel();
    list = std::move(contacts);
    endResetModel();
}

// A valid parent is a cell, and cells have no children in a table, hence 0.
int ContactsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : list.size();
}

int ContactsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ContactList::ColumnCount;
}

QVariant ContactsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= list.size())
        return QVariant();
    const auto column = ContactList::Column(index.column());
    switch (role) {
    case Qt::DisplayRole:
        // The number is not part of the CSV line, so it comes from the row's stored value and not
        // from field().
        if (column == ContactList::Number)
            return QString::number(list.row(index.row()).number);
        return QString(list.field(index.row(), column));
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::ToolTipRole:
        if ((column == ContactList::Date || column == ContactList::Time) &&
            list.row(index.row()).day == ContactList::noDay)
            return tr("No valid date in the record");
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant ContactsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole) {
        switch (section) {
        case ContactList::Number:
            // The title depends on where the list came from: a list read from a file counts lines,
            // one made from records carries sequence numbers.
            return list.numberedByLine() ? tr("Line") : tr("Seq. number");
        case ContactList::OwnTag:
            return tr("Own tag");
        case ContactList::ContactTag:
            return tr("Contact tag");
        case ContactList::Duration:
            return tr("Duration (min)");
        case ContactList::Date:
            return tr("Date");
        case ContactList::Time:
            return tr("Time");
        default:
            return QVariant();
        }
    }
    if (role == Qt::ToolTipRole) {
        switch (section) {
        case ContactList::Number:
            return list.numberedByLine() ? tr("The contact's line in the CSV file")
                                         : tr("Sequence number of the flash record");
        case ContactList::OwnTag:
            return QStringLiteral("My_tag_id");
        case ContactList::ContactTag:
            return QStringLiteral("RF_tag_id");
        case ContactList::Duration:
            return QStringLiteral("Contact_duration");
        case ContactList::Date:
            return QStringLiteral("Date");
        case ContactList::Time:
            return QStringLiteral("Time");
        default:
            return QVariant();
        }
    }
    return QVariant();
}

ContactsFilterModel::ContactsFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{}

// The pointer is set before the source is attached, because filterAcceptsRow and lessThan read
// through it as soon as the proxy maps the new rows. The model is not owned here.
void ContactsFilterModel::setContactsModel(ContactsModel *model)
{
    contactsModel = model;
    setSourceModel(model);
}

void ContactsFilterModel::setDateRange(const QDate &from, const QDate &to)
{
    rangeSet = true;
    // The open start is one above noDay, so the lowest bound still excludes rows without a date.
    // If from lies after to, no row passes.
    firstDay = from.isValid() ? qint32(from.toJulianDay()) : std::numeric_limits<qint32>::min() + 1;
    lastDay = to.isValid() ? qint32(to.toJulianDay()) : std::numeric_limits<qint32>::max();
    refilter();
}

void ContactsFilterModel::clearDateRange()
{
    if (!rangeSet)
        return;
    rangeSet = false;
    refilter();
}

void ContactsFilterModel::setTagFilter(const QString &text)
{
    // Trimmed and upper-cased here once, as tagContains expects; " ab" after "AB" is therefore no
    // change and costs no rebuild.
    const QByteArray upper = text.trimmed().toUpper().toLatin1();
    if (upper == tag)
        return;
    tag = upper;
    refilter();
}

void ContactsFilterModel::setContactTag(int tag)
{
    if (tag == exactTag)
        return;
    exactTag = tag;
    refilter();
}

void ContactsFilterModel::refilter()
{
    // invalidateFilter() removes and inserts the rows that change range by
    // range, which costs the square of the rows when the ranges are many
    // (a tag spread over 700,000 contacts). Mapping everything afresh is
    // linear, plus the sort.
    invalidate();
}

// Without a range, undated rows pass; with one they drop out, even when both ends are open.
bool ContactsFilterModel::inDateRange(int sourceRow) const
{
    if (!rangeSet)
        return true;
    const qint32 day = contactsModel->contacts().row(sourceRow).day;
    return day != ContactList::noDay && day >= firstDay && day <= lastDay;
}

bool ContactsFilterModel::matchesTagText(int sourceRow) const
{
    return tag.isEmpty() || contactsModel->contacts().tagContains(sourceRow, tag);
}

// Any negative exactTag switches the test off. The row's tag is 16 bits wide, so a value above
// 65535 matches nothing.
bool ContactsFilterModel::matchesContactTag(int sourceRow) const
{
    return exactTag < 0 || contactsModel->contacts().row(sourceRow).contactTag == exactTag;
}

// Recounts the list by day under the two tag filters and leaves the date range out. Without a tag
// filter the list's own counts are returned as they are. The result keeps the date order of days()
// and omits days whose count falls to zero.
QVector<ContactList::DayCount> ContactsFilterModel::daysWithTags() const
{
    if (!contactsModel)
        return {};
    const ContactList &list = contactsModel->contacts();
    const QVector<ContactList::DayCount> &all = list.days();
    if (tag.isEmpty() && exactTag < 0)
        return all;
    // The days of the whole list, each counted again: by its place in the
    // list, found by halving, or directly over a span that is not too long.
    QVector<int> counts(all.size(), 0);
    // This firstDay is the list's earliest day and hides the member of the same name. Days 2460311
    // to 2460320 give a span of 10, and place maps the offset 0 to 9 to an index in all, with -1
    // for days that have no contacts.
    const qint64 firstDay = all.isEmpty() ? 0 : all.first().day.toJulianDay();
    const qint64 span = all.isEmpty() ? 0 : all.last().day.toJulianDay() - firstDay + 1;
    QVector<int> place;
    if (span <= 400000) {
        place.fill(-1, int(span));
        for (int i = 0; i < all.size(); ++i)
            place[int(all.at(i).day.toJulianDay() - firstDay)] = i;
    }
    for (int i = 0; i < list.size(); ++i) {
        const qint32 day = list.row(i).day;
        // The integer comparison comes before the text search, which is the dearer test and runs
        // for up to the whole list.
        if (day == ContactList::noDay || !matchesContactTag(i) || !matchesTagText(i))
            continue;
        // An empty place means the span was too long for the table, so the day is searched
        // instead. Both ways rely on days() holding the day of each dated row.
        if (!place.isEmpty()) {
            ++counts[place.at(int(day - firstDay))];
            continue;
        }
        const auto at =
            std::lower_bound(all.cbegin(), all.cend(), day, [](const ContactList::DayCount &d, qint32 x) {
                return d.day.toJulianDay() < x;
            });
        ++counts[int(at - all.cbegin())];
    }
    QVector<ContactList::DayCount> days;
    for (int i = 0; i < all.size(); ++i) {
        if (counts.at(i) > 0)
            days.append({all.at(i).day, counts.at(i)});
    }
    return days;
}

// The tests run from cheap to dear, and the first that fails ends the check.
bool ContactsFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (!contactsModel)
        return true;
    return inDateRange(sourceRow) && matchesContactTag(sourceRow) && matchesTagText(sourceRow);
}

// Both indexes belong to the source model, so their rows go straight to compare().
bool ContactsFilterModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    if (!contactsModel)
        return QSortFilterProxyModel::lessThan(left, right);
    return contactsModel->contacts().compare(left.row(), right.row(), ContactList::Column(left.column())) < 0;
}

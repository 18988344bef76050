#pragma once

#include "export/contactlist.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QSortFilterProxyModel>

// The contacts as a table: one row per contact, the columns of ContactList
// (number, own tag, contact tag, duration, date, time) with the CSV's texts.
// Texts are made when the view asks for them, never stored per row.
class ContactsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit ContactsModel(QObject *parent = nullptr);

    void setContacts(ContactList contacts);
    const ContactList &contacts() const { return list; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    ContactList list;
};

// Sorts by the contacts' values (numbers as numbers, dates as dates) and
// keeps the rows within a date range (rows without a date then drop out),
// whose own or contact tag text contains a given text, and that have a given
// contact tag.
class ContactsFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit ContactsFilterModel(QObject *parent = nullptr);

    void setContactsModel(ContactsModel *model);

    // Both days included; a null day leaves that end open.
    void setDateRange(const QDate &from, const QDate &to);
    void clearDateRange();
    bool hasDateRange() const { return rangeSet; }

    // Case-insensitive, on the texts as shown; empty shows every tag.
    void setTagFilter(const QString &text);
    // Only the contacts with this contact tag; -1 shows every tag.
    void setContactTag(int tag);
    int contactTag() const { return exactTag; }

    // Each filter alone, for the window's other views: a chart follows the
    // tag filters, the per-tag table the dates and the tag text.
    bool inDateRange(int sourceRow) const;
    bool matchesTagText(int sourceRow) const;
    bool matchesContactTag(int sourceRow) const;
    // Contacts per day of those that pass both tag filters, in date order.
    QVector<ContactList::DayCount> daysWithTags() const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void refilter();

    const ContactsModel *contactsModel = nullptr;
    bool rangeSet = false;
    qint32 firstDay = 0;
    qint32 lastDay = 0;
    QByteArray tag;
    int exactTag = -1;
};

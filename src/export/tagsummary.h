#pragma once

#include "export/contactlist.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QVector>

#include <functional>

// The contact tags a badge met: per tag its contacts, their total minutes
// and the first and last dated contact, the tag most time was spent near
// first. It may count only some of the contacts (those the window's date
// and tag filters show), so that it agrees with the other views.
class TagSummary : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Tag, Contacts, Minutes, First, Last, ColumnCount };
    // Numbers as numbers and moments as moments, for sorting.
    static constexpr int SortRole = Qt::UserRole + 1;
    // Which rows of the list count; every row when empty.
    using Counted = std::function<bool(int row)>;

    struct Total
    {
        quint16 tag = 0;
        int contacts = 0;
        qint64 minutes = 0;
        int firstRow = -1; // the first and last dated contact; -1 when none is dated
        int lastRow = -1;
        int anyRow = 0; // for the tag's text
    };

    // By total minutes, then contacts, both most first, then by tag.
    // `keepTag`, when >= 0 and met at all, stays in the totals even when no
    // counted contact has it (with none counted).
    static QVector<Total> totals(const ContactList &contacts, const Counted &counted = Counted(),
                                 int keepTag = -1);

    explicit TagSummary(QObject *parent = nullptr);

    // `contacts` must outlive its use here (the window's model holds it).
    void setContacts(const ContactList *contacts, const Counted &counted = Counted(), int keepTag = -1);
    const Total &total(int row) const { return rows.at(row); }
    // The row of a tag; -1 when it is not in the table.
    int rowOf(int tag) const;

    // The people behind tags (a name and a team, which may be empty): a tag
    // with a name shows "Name (tag)" and says who it is in its tool tip.
    // Only given for the modes that may see names.
    struct Name
    {
        QString name;
        QString team;
    };
    void setNames(const QHash<quint16, Name> &names);
    // "Ana Lima (0X00000A15)", or the tag's text alone.
    QString tagText(quint16 tag, const QString &tagAsWritten) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString when(int row) const;

    const ContactList *list = nullptr;
    QVector<Total> rows;
    QHash<quint16, Name> people;
};

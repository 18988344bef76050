#pragma once

#include "export/contactlist.h"

#include <QAbstractTableModel>
#include <QVector>

// The contact tags a badge met: per tag its contacts, their total minutes
// and the first and last dated contact, the tag most time was spent near
// first.
class TagSummary : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Tag, Contacts, Minutes, First, Last, ColumnCount };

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
    static QVector<Total> totals(const ContactList &contacts);

    explicit TagSummary(QObject *parent = nullptr);

    // `contacts` must outlive its use here (the window's model holds it).
    void setContacts(const ContactList *contacts);
    const Total &total(int row) const { return rows.at(row); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString when(int row) const;

    const ContactList *list = nullptr;
    QVector<Total> rows;
};

#pragma once

#include <QHash>
#include <QString>
#include <QVector>
#include <QtGlobal>

// A person behind a tag, from the roster a workplace keeps. Names are
// personal data: only the modes that may see names are ever given them.
struct Person
{
    quint16 tag = 0;
    QString name;
    QString team; // may be empty

    bool operator==(const Person &o) const { return tag == o.tag && name == o.name && team == o.team; }
};

// The roster by tag. An empty roster names nobody: every tag shows as itself.
class Roster
{
public:
    Roster() = default;
    explicit Roster(const QVector<Person> &people);

    bool isEmpty() const { return byTag.isEmpty(); }
    int size() const { return byTag.size(); }
    // Null when the tag has no person.
    const Person *find(quint16 tag) const;
    QString name(quint16 tag) const;
    QString team(quint16 tag) const;
    // Everyone, by tag.
    QVector<Person> people() const;

private:
    QHash<quint16, Person> byTag;
};

// What replacing a roster changed, counted per tag.
struct RosterChange
{
    qint64 people = 0;  // in the new roster
    qint64 added = 0;   // tags new to the roster
    qint64 changed = 0; // tags whose name or team differ
    qint64 removed = 0; // tags no longer in it
};

RosterChange compareRosters(const QVector<Person> &before, const QVector<Person> &after);

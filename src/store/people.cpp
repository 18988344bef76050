/*
 * Indexes people by tag in a hash and counts how two rosters differ; lookups and comparison share
 * find(), whose null means nobody wears the tag.
 */
#include "store/people.h"

#include <algorithm>

Roster::Roster(const QVector<Person> &people)
{
    byTag.reserve(people.size());
    // A tag listed twice keeps its last person, since insert() replaces.
    for (const Person &person : people)
        byTag.insert(person.tag, person);
}

const Person *Roster::find(quint16 tag) const
{
    // The pointer reaches into byTag, so it must not outlive the roster.
    const auto it = byTag.constFind(tag);
    return it == byTag.constEnd() ? nullptr : &it.value();
}

QString Roster::name(quint16 tag) const
{
    const Person *person = find(tag);
    return person ? person->name : QString();
}

QString Roster::team(quint16 tag) const
{
    const Person *person = find(tag);
    return person ? person->team : QString();
}

QVector<Person> Roster::people() const
{
    QVector<Person> all;
    all.reserve(byTag.size());
    for (const Person &person : byTag)
        all.append(person);
    // QHash iterates in no fixed order.
    std::sort(all.begin(), all.end(), [](const Person &a, const Person &b) { return a.tag < b.tag; });
    return all;
}

RosterChange compareRosters(const QVector<Person> &before, const QVector<Person> &after)
{
    RosterChange change;
    change.people = after.size();
    const Roster old(before);
    const Roster now(after);
    // From {1 Ann, 2 Bob} to {2 Bo, 3 Cy}: 3 is added, 2 changed, and 1 removed by the second
    // loop.
    for (const Person &person : after) {
        const Person *was = old.find(person.tag);
        if (!was)
            ++change.added;
        else if (!(*was == person))
            ++change.changed;
    }
    for (const Person &person : before) {
        if (!now.find(person.tag))
            ++change.removed;
    }
    return change;
}

#pragma once

#include "link/record.h"
#include "store/trace.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>

class ContactList;

// The contacts of a plausible workplace, for the store benchmarks: teams that
// meet every working day, each member's badge logging every other member,
// and one meeting a day with someone of another team. Both badges of a
// meeting log it, a minute or so apart; now and then one clock is a few
// minutes off (two contacts each seen by one badge), and now and then a
// contact has no valid date. Generated from a seed, so the same parameters
// always give the same records.
namespace StoreBench {

struct Workplace
{
    int badges = 2000;
    int contactsPerBadge = 5000;
    int teamSize = 20; // the last team may be smaller
    quint32 seed = 2026;

    // Names the generated data (and the generator's revision): a cache key.
    QString key() const;
    // Working days the contacts span: a team day gives each badge
    // teamSize - 1 contacts, and one more with another team.
    int days() const;
};

// The number after `name` in a benchmark's arguments, `fallback` without
// it; anything but a positive number stops the benchmark.
int option(const QStringList &args, const QString &name, int fallback);
// The workplace `w` with what --badges, --per-badge, --team and --seed say.
Workplace workplaceFrom(const QStringList &args, Workplace w);

// Badge i wears tag firstTag + i.
constexpr quint16 firstTag = 0x1000;
inline quint16 tagOf(int badge)
{
    return quint16(firstTag + badge);
}
// The first working day (a Monday).
QDate firstDay();
// The n-th working day from firstDay().
QDate workingDay(int n);

// Each badge's flash, as the link hands it over: records of up to 28
// contacts in time order, exactly contactsPerBadge contacts each.
QVector<RecordList> generate(const Workplace &workplace);

// Badges with an even number write hexadecimal tag ids, the others decimal.
inline bool decimalIds(int badge)
{
    return badge % 2 != 0;
}

// Every row of a contact list as the store keeps it: rows with a date at
// their wall minute (a time that is not one is 00:00), the others undated.
void appendEncounters(const ContactList &contacts, QVector<Encounter> *out);

// The two answers differ: a sentence naming the first difference; empty when equal.
QString difference(const TraceResult &a, const TraceResult &b);
// "3 degree-1 and 250 degree-2 tags, 40 close; 2 undated"
QString summary(const TraceResult &result);

class Stopwatch
{
public:
    Stopwatch()
        : start(std::chrono::steady_clock::now())
    {}
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::chrono::steady_clock::time_point start;
};

// "1,000,000"
QString count(qint64 n);

} // namespace StoreBench

#include "store/trace.h"
#include "export/csvexport.h"

#include <QMap>
#include <QString>

#include <functional>

#include <algorithm>
#include <limits>
#include <vector>

WallMinute TraceQuery::firstMinute() const
{
    return from.isValid() ? wallMinute(from.toJulianDay(), 0) : 0;
}

WallMinute TraceQuery::lastMinute() const
{
    return to.isValid() ? wallMinute(to.toJulianDay(), 1439) : std::numeric_limits<WallMinute>::max();
}

QDate wallMinuteDate(WallMinute minute)
{
    return QDate::fromJulianDay(minute / 1440);
}

QString wallMinuteText(WallMinute minute)
{
    const int ofDay = int(minute % 1440);
    return QStringLiteral("%1 %2:%3")
        .arg(wallMinuteDate(minute).toString(QStringLiteral("yyyy-MM-dd")))
        .arg(ofDay / 60, 2, 10, QLatin1Char('0'))
        .arg(ofDay % 60, 2, 10, QLatin1Char('0'));
}

namespace {

// One record seen from a pair: `near` is the tag traced from (the traced tag
// for degree 1, a degree-1 tag for degree 2), `far` the exposed one.
struct Sighting
{
    WallMinute start = 0;
    quint16 far = 0;
    quint16 near = 0;
    quint16 minutes = 0;
    bool loggedByFar = false;
};

struct Contact
{
    WallMinute start = 0;
    qint64 minutes = 0;
    bool both = false;
};

// The contacts of one pair: a record of each side within the corroboration
// time is one contact seen by both (the longer of the two durations).
// [begin, end) holds one pair's records in pairOrder.
void pairContacts(const Sighting *begin, const Sighting *end, QVector<Contact> *out)
{
    // Each side's records in their order, without copying them apart.
    const auto next = [end](const Sighting *s, bool byFar) {
        while (s != end && s->loggedByFar != byFar)
            ++s;
        return s;
    };
    const Sighting *nearSide = next(begin, false);
    const Sighting *farSide = next(begin, true);
    while (nearSide != end || farSide != end) {
        if (farSide == end) {
            out->append({nearSide->start, nearSide->minutes, false});
            nearSide = next(nearSide + 1, false);
        } else if (nearSide == end || farSide->start < nearSide->start - corroborationMinutes) {
            out->append({farSide->start, farSide->minutes, false});
            farSide = next(farSide + 1, true);
        } else if (farSide->start <= nearSide->start + corroborationMinutes) {
            out->append({std::min(nearSide->start, farSide->start),
                         std::max(nearSide->minutes, farSide->minutes), true});
            nearSide = next(nearSide + 1, false);
            farSide = next(farSide + 1, true);
        } else {
            out->append({nearSide->start, nearSide->minutes, false});
            nearSide = next(nearSide + 1, false);
        }
    }
}

// Sorts `contacts` by start.
TraceRow summarise(quint16 tag, int degree, QVector<Contact> &contacts, int closeMinutes)
{
    std::sort(contacts.begin(), contacts.end(),
              [](const Contact &a, const Contact &b) { return a.start < b.start; });
    TraceRow row;
    row.tag = tag;
    row.degree = degree;
    row.contacts = contacts.size();
    row.first = contacts.first().start;
    row.last = contacts.last().start;
    // The heaviest 24 hours begin at some contact's start.
    qint64 window = 0;
    int tail = 0;
    for (const Contact &c : qAsConst(contacts)) {
        row.minutes += c.minutes;
        row.seenByBoth = row.seenByBoth || c.both;
        window += c.minutes;
        while (contacts[tail].start <= c.start - 1440)
            window -= contacts[tail++].minutes;
        row.peak24h = std::max(row.peak24h, window);
    }
    row.close = row.peak24h >= closeMinutes;
    return row;
}

// Within one exposed tag: by pair, then start. A total order, so that the
// records paired do not depend on the order the store returned them in.
struct PairOrder
{
    bool operator()(const Sighting &a, const Sighting &b) const
    {
        if (a.near != b.near)
            return a.near < b.near;
        if (a.start != b.start)
            return a.start < b.start;
        if (a.loggedByFar != b.loggedByFar)
            return b.loggedByFar;
        return a.minutes < b.minutes;
    }
};

// Hands each exposed tag, ascending, its sightings in PairOrder. Grouped by
// tag first (a counting sort), then each group sorted: a year's second
// degree has a million sightings, and many small sorts beat one large one.
void byFar(const QVector<Sighting> &sightings,
           const std::function<void(quint16, const Sighting *, const Sighting *)> &take)
{
    std::vector<int> starts(1 << 16 | 1, 0);
    for (const Sighting &s : sightings)
        ++starts[s.far + 1];
    for (int t = 0; t < 1 << 16; ++t)
        starts[t + 1] += starts[t];
    std::vector<Sighting> grouped(size_t(sightings.size()));
    std::vector<int> fill(starts.begin(), starts.end() - 1);
    for (const Sighting &s : sightings)
        grouped[size_t(fill[s.far]++)] = s;
    for (int t = 0; t < 1 << 16; ++t) {
        Sighting *begin = grouped.data() + starts[t];
        Sighting *end = grouped.data() + starts[t + 1];
        if (begin == end)
            continue;
        std::sort(begin, end, PairOrder());
        take(quint16(t), begin, end);
    }
}

// The end of the pair that starts at `s`.
const Sighting *pairEnd(const Sighting *s, const Sighting *end)
{
    const quint16 near = s->near;
    while (s != end && s->near == near)
        ++s;
    return s;
}

} // namespace

TraceResult computeTrace(const QVector<Encounter> &encounters, const TraceQuery &query)
{
    TraceResult result;
    const quint16 traced = query.tag;
    const WallMinute first = query.firstMinute();
    const WallMinute last = query.lastMinute();

    QVector<Sighting> sightings;
    for (const Encounter &e : encounters) {
        if (e.badge == e.tag || (e.badge != traced && e.tag != traced))
            continue;
        if (e.start < 0) {
            ++result.undated;
            continue;
        }
        if (e.start < first || e.start > last)
            continue;
        const bool loggedByFar = e.tag == traced;
        sightings.append({e.start, loggedByFar ? e.badge : e.tag, traced, e.minutes, loggedByFar});
    }

    // Degree 1, and each degree-1 tag's first meeting with the traced tag.
    QVector<WallMinute> firstMeeting(1 << 16, -1);
    QMap<QDate, qint64> perDay;
    QVector<Contact> contacts;
    byFar(sightings, [&](quint16 far, const Sighting *begin, const Sighting *end) {
        contacts.clear();
        for (const Sighting *s = begin; s != end;) {
            const Sighting *next = pairEnd(s, end);
            pairContacts(s, next, &contacts);
            s = next;
        }
        const TraceRow row = summarise(far, 1, contacts, query.closeMinutes);
        firstMeeting[far] = row.first;
        for (const Contact &c : qAsConst(contacts))
            perDay[wallMinuteDate(c.start)] += c.minutes;
        result.rows.append(row);
    });
    for (auto it = perDay.cbegin(); it != perDay.cend(); ++it)
        result.days.append({it.key(), it.value()});

    if (query.depth >= 2 && !result.rows.isEmpty()) {
        sightings.clear();
        for (const Encounter &e : encounters) {
            if (e.start < 0 || e.start > last || e.badge == e.tag || e.badge == traced || e.tag == traced)
                continue;
            const WallMinute badgeMet = firstMeeting[e.badge];
            const WallMinute tagMet = firstMeeting[e.tag];
            if ((badgeMet >= 0) == (tagMet >= 0))
                continue; // both degree 1, or neither
            const bool nearIsBadge = badgeMet >= 0;
            if (e.start < (nearIsBadge ? badgeMet : tagMet))
                continue;
            sightings.append({e.start, nearIsBadge ? e.tag : e.badge, nearIsBadge ? e.badge : e.tag,
                              e.minutes, !nearIsBadge});
        }
        // Exposure is to one person at a time: a tag near two degree-1 tags
        // in one meeting is judged by the heavier of them, not their sum.
        QVector<Contact> all;
        byFar(sightings, [&](quint16 far, const Sighting *begin, const Sighting *end) {
            all.clear();
            qint64 peak = -1;
            quint16 via = 0;
            for (const Sighting *s = begin; s != end;) {
                const Sighting *next = pairEnd(s, end);
                contacts.clear();
                pairContacts(s, next, &contacts);
                all += contacts;
                const TraceRow through = summarise(far, 2, contacts, query.closeMinutes);
                // Nears ascend: on equal peaks the smaller tag stays.
                if (through.peak24h > peak) {
                    peak = through.peak24h;
                    via = s->near;
                }
                s = next;
            }
            TraceRow row = summarise(far, 2, all, query.closeMinutes);
            row.peak24h = peak;
            row.close = peak >= query.closeMinutes;
            row.via = via;
            row.hasVia = true;
            result.rows.append(row);
        });
    }

    result.rows.erase(std::remove_if(result.rows.begin(), result.rows.end(),
                                     [&](const TraceRow &r) { return r.peak24h < query.minMinutes; }),
                      result.rows.end());
    std::sort(result.rows.begin(), result.rows.end(), [](const TraceRow &a, const TraceRow &b) {
        if (a.degree != b.degree)
            return a.degree < b.degree;
        if (a.peak24h != b.peak24h)
            return a.peak24h > b.peak24h;
        if (a.minutes != b.minutes)
            return a.minutes > b.minutes;
        return a.tag < b.tag;
    });
    return result;
}

QString seenByText(const TraceRow &row)
{
    return row.seenByBoth ? QStringLiteral("both") : QStringLiteral("one");
}

QByteArray traceCsv(const QVector<TraceRow> &rows, const Roster &people)
{
    QByteArray text = "tag,degree,contacts,minutes,peak24h,close,first,last,seenBy,via,name,team\n";
    for (const TraceRow &row : rows) {
        const Person *person = people.find(row.tag);
        text += QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,")
                    .arg(row.tag)
                    .arg(row.degree)
                    .arg(row.contacts)
                    .arg(row.minutes)
                    .arg(row.peak24h)
                    .arg(row.close ? QLatin1String("true") : QLatin1String("false"))
                    .arg(wallMinuteText(row.first), wallMinuteText(row.last), seenByText(row),
                         row.hasVia ? QString::number(row.via) : QString())
                    .toLatin1();
        if (person)
            text +=
                (CsvExport::field(person->name) + QLatin1Char(',') + CsvExport::field(person->team)).toUtf8();
        else
            text += ',';
        text += '\n';
    }
    return text;
}

#include "store/trace.h"

#include <QMap>
#include <QString>

#include <functional>

#include <algorithm>
#include <limits>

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
    quint16 far = 0;
    quint16 near = 0;
    bool loggedByFar = false;
    WallMinute start = 0;
    quint16 minutes = 0;
};

struct Contact
{
    WallMinute start = 0;
    qint64 minutes = 0;
    bool both = false;
};

// The contacts of one pair: a record of each side within the corroboration
// time is one contact seen by both (the longer of the two durations).
// `records` holds one pair's records sorted by start.
void pairContacts(const Sighting *begin, const Sighting *end, QVector<Contact> *out)
{
    QVector<const Sighting *> nearSide, farSide;
    for (const Sighting *s = begin; s != end; ++s)
        (s->loggedByFar ? farSide : nearSide).append(s);
    int i = 0, j = 0;
    while (i < nearSide.size() || j < farSide.size()) {
        if (j == farSide.size()) {
            out->append({nearSide[i]->start, nearSide[i]->minutes, false});
            ++i;
        } else if (i == nearSide.size()) {
            out->append({farSide[j]->start, farSide[j]->minutes, false});
            ++j;
        } else if (farSide[j]->start < nearSide[i]->start - corroborationMinutes) {
            out->append({farSide[j]->start, farSide[j]->minutes, false});
            ++j;
        } else if (farSide[j]->start <= nearSide[i]->start + corroborationMinutes) {
            out->append({std::min(nearSide[i]->start, farSide[j]->start),
                         std::max(nearSide[i]->minutes, farSide[j]->minutes), true});
            ++i;
            ++j;
        } else {
            out->append({nearSide[i]->start, nearSide[i]->minutes, false});
            ++i;
        }
    }
}

TraceRow summarise(quint16 tag, int degree, QVector<Contact> contacts, int closeMinutes)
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

// By exposed tag, then pair, then start. A total order, so that the records
// paired do not depend on the order the store returned them in.
bool sightingOrder(const Sighting &a, const Sighting &b)
{
    if (a.far != b.far)
        return a.far < b.far;
    if (a.near != b.near)
        return a.near < b.near;
    if (a.start != b.start)
        return a.start < b.start;
    if (a.loggedByFar != b.loggedByFar)
        return b.loggedByFar;
    return a.minutes < b.minutes;
}

// Contacts per exposed tag from sightings, grouped by pair.
void contactsByFar(QVector<Sighting> &sightings, const std::function<void(quint16, QVector<Contact> &)> &take)
{
    std::sort(sightings.begin(), sightings.end(), sightingOrder);
    QVector<Contact> contacts;
    int i = 0;
    while (i < sightings.size()) {
        const quint16 far = sightings[i].far;
        contacts.clear();
        while (i < sightings.size() && sightings[i].far == far) {
            int j = i;
            while (j < sightings.size() && sightings[j].far == far && sightings[j].near == sightings[i].near)
                ++j;
            pairContacts(sightings.constData() + i, sightings.constData() + j, &contacts);
            i = j;
        }
        take(far, contacts);
    }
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
        sightings.append({loggedByFar ? e.badge : e.tag, traced, loggedByFar, e.start, e.minutes});
    }

    // Degree 1, and each degree-1 tag's first meeting with the traced tag.
    QVector<WallMinute> firstMeeting(1 << 16, -1);
    QMap<QDate, qint64> perDay;
    contactsByFar(sightings, [&](quint16 far, QVector<Contact> &contacts) {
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
            sightings.append({nearIsBadge ? e.tag : e.badge, nearIsBadge ? e.badge : e.tag, !nearIsBadge,
                              e.start, e.minutes});
        }
        // Exposure is to one person at a time: a tag near two degree-1 tags
        // in one meeting is judged by the heavier of them, not their sum.
        std::sort(sightings.begin(), sightings.end(), sightingOrder);
        QVector<Contact> contacts, all;
        int i = 0;
        while (i < sightings.size()) {
            const quint16 far = sightings[i].far;
            all.clear();
            TraceRow row;
            bool judged = false;
            while (i < sightings.size() && sightings[i].far == far) {
                const quint16 near = sightings[i].near;
                int j = i;
                while (j < sightings.size() && sightings[j].far == far && sightings[j].near == near)
                    ++j;
                contacts.clear();
                pairContacts(sightings.constData() + i, sightings.constData() + j, &contacts);
                all += contacts;
                const TraceRow through = summarise(far, 2, contacts, query.closeMinutes);
                // Nears ascend: on equal peaks the smaller tag stays.
                if (!judged || through.peak24h > row.peak24h) {
                    row.peak24h = through.peak24h;
                    row.via = near;
                    judged = true;
                }
                i = j;
            }
            TraceRow summed = summarise(far, 2, all, query.closeMinutes);
            summed.peak24h = row.peak24h;
            summed.close = row.peak24h >= query.closeMinutes;
            summed.via = row.via;
            summed.hasVia = true;
            result.rows.append(summed);
        }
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

QByteArray traceCsv(const QVector<TraceRow> &rows)
{
    QByteArray text = "tag,degree,contacts,minutes,peak24h,close,first,last,seenBy,via\n";
    for (const TraceRow &row : rows) {
        text += QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10\n")
                    .arg(row.tag)
                    .arg(row.degree)
                    .arg(row.contacts)
                    .arg(row.minutes)
                    .arg(row.peak24h)
                    .arg(row.close ? QLatin1String("true") : QLatin1String("false"))
                    .arg(wallMinuteText(row.first), wallMinuteText(row.last), seenByText(row),
                         row.hasVia ? QString::number(row.via) : QString())
                    .toLatin1();
    }
    return text;
}

/*
 * Makes synthetic badge contacts from a seed, and compares and describes trace results. generate()
 * simulates one working day after another: each meeting puts packets into the day's list of the
 * badges that log it, the lists are sorted by time and moved into each badge's flash until it is
 * full, and the flashes are finally cut into records. All random choices draw on one engine, so a
 * draw added or removed shifts the data that follows and calls for a new generatorRevision.
 */
#include "bench_storedata.h"

#include "export/contactlist.h"

#include <QLocale>

#include <algorithm>
#include <random>
#include <vector>

namespace StoreBench {

namespace {

// Bump when the generator makes other records from the same parameters.
constexpr int generatorRevision = 1;
constexpr int packetsPerRecord = 28;

// Packs the day of the month from bit 11, the hour from bit 6 and the minute into the low six
// bits: the 6th at 11:30 gives 12288 + 704 + 30 = 13022. An hour above 31 would spill into the
// day, so minuteOfDay has to stay below 1440. An undated packet loses only its month; day, time
// and year are still filled in.
Packet packet(quint16 tag, int minutes, const QDate &day, int minuteOfDay, bool dated)
{
    Packet p;
    p.rfTagId = tag;
    p.contactDuration = quint16(minutes);
    p.timestamp1 = quint16((day.day() << 11) | ((minuteOfDay / 60) << 6) | (minuteOfDay % 60));
    p.year = quint16(day.year());
    p.month = dated ? quint8(day.month()) : 0; // month 0: no calendar date
    return p;
}

// Leaves the day out, which is enough for sorting packets of a single day, undated ones included.
int minuteOf(const Packet &p)
{
    return packetHour(p) * 60 + packetMinute(p);
}

} // namespace

QString Workplace::key() const
{
    return QStringLiteral("b%1-c%2-t%3-s%4-g%5")
        .arg(badges)
        .arg(contactsPerBadge)
        .arg(teamSize)
        .arg(seed)
        .arg(generatorRevision);
}

int Workplace::days() const
{
    // Division rounded up: 5000 contacts in teams of 20 take 250 days, 5001 take 251.
    return (contactsPerBadge + teamSize - 1) / teamSize;
}

int option(const QStringList &args, const QString &name, int fallback)
{
    const int i = args.indexOf(name);
    if (i < 0)
        return fallback;
    bool ok = false;
    // When the name is the last argument, value() yields an empty string, toInt() fails and the
    // program stops just as it does for bad text. The fallback is returned without this check.
    const int value = args.value(i + 1).toInt(&ok);
    if (!ok || value <= 0)
        qFatal("%s needs a positive number", qPrintable(name));
    return value;
}

Workplace workplaceFrom(const QStringList &args, Workplace w)
{
    w.badges = option(args, QStringLiteral("--badges"), w.badges);
    w.contactsPerBadge = option(args, QStringLiteral("--per-badge"), w.contactsPerBadge);
    w.teamSize = option(args, QStringLiteral("--team"), w.teamSize);
    // option() works on int, so the seed is cast there and back; a seed of 0 can't be asked for on
    // the command line.
    w.seed = quint32(option(args, QStringLiteral("--seed"), int(w.seed)));
    return w;
}

QDate firstDay()
{
    return QDate(2025, 1, 6);
}

QDate workingDay(int n)
{
    // Every five working days advance a whole week, which skips the weekends: n = 7 gives 7 + 2 =
    // 9 days, Wednesday 15 January.
    return firstDay().addDays(qint64(n / 5) * 7 + n % 5);
}

QVector<RecordList> generate(const Workplace &w)
{
    std::mt19937_64 rng(w.seed);
    // Gives 0 to n - 1; n must be positive.
    auto below = [&rng](int n) { return int(rng() % quint64(n)); };

    std::vector<std::vector<Packet>> flash(size_t(w.badges));
    for (auto &f : flash)
        f.reserve(size_t(w.contactsPerBadge));
    std::vector<std::vector<Packet>> today(size_t(w.badges));
    // Keeps its order from day to day; each day's shuffle starts from the one before.
    std::vector<int> order(size_t(w.badges));
    for (int i = 0; i < w.badges; ++i)
        order[size_t(i)] = i;

    // A meeting of badges a and b: each logs the other about when it began,
    // for about as long; one clock in 25 is a few minutes off.
    auto meet = [&](int a, int b, const QDate &day, int start, int minutes, bool bothLog) {
        int startA = start + below(2), startB = start + below(2);
        // The delay of 3 to 10 minutes comes on top of the ordinary jitter, so the two badges then
        // disagree by 2 to 11 minutes.
        if (below(25) == 0)
            startB += 3 + below(8);
        const int minutesB = std::max(1, minutes - below(2));
        // The start is capped at 23:59 so that a contact can't run into the next day. One packet
        // in 2000 on average is undated, drawn separately for each side.
        today[size_t(a)].push_back(packet(tagOf(b), minutes, day, std::min(startA, 1439), below(2000) != 0));
        if (bothLog)
            today[size_t(b)].push_back(
                packet(tagOf(a), minutesB, day, std::min(startB, 1439), below(2000) != 0));
    };

    const int teams = (w.badges + w.teamSize - 1) / w.teamSize;
    auto full = [&]() {
        for (const auto &f : flash) {
            if (int(f.size()) < w.contactsPerBadge)
                return false;
        }
        return true;
    };
    // Runs until the slowest badge is full; members of a smaller last team gain fewer contacts a
    // day and so take more days. It relies on every badge gaining at least one contact a day,
    // which takes two badges or more.
    for (int d = 0; !full(); ++d) {
        const QDate day = workingDay(d);
        for (auto &t : today)
            t.clear();
        for (int team = 0; team < teams; ++team) {
            const int first = team * w.teamSize, last = std::min(first + w.teamSize, w.badges);
            // Teams start at half-hour steps from 8:00 to 15:30, then begin again: team 17 starts
            // at 8:30, like team 1.
            const int start = 8 * 60 + (team % 16) * 30;
            const int length = 5 + below(56);
            for (int a = first; a < last; ++a) {
                for (int b = a + 1; b < last; ++b)
                    meet(a, b, day, start, std::max(1, length - below(length / 3 + 1)), true);
            }
        }
        // One meeting with someone else each, mostly of another team.
        for (int i = w.badges - 1; i > 0; --i)
            std::swap(order[size_t(i)], order[size_t(below(i + 1))]);
        // Neighbours in the shuffled order meet, between 11:30 and 13:59, so no badge is in two of
        // these pairs.
        for (int i = 0; i + 1 < w.badges; i += 2)
            meet(order[size_t(i)], order[size_t(i + 1)], day, 11 * 60 + 30 + below(150), 1 + below(30), true);
        // With an odd count the last badge finds no partner above. It meets order[0], which
        // already has its meeting for the day and therefore doesn't log this one.
        if (w.badges % 2 != 0 && w.badges > 1) // the one left over is logged by its own badge only
            meet(order[size_t(w.badges - 1)], order[0], day, 16 * 60 + below(60), 1 + below(30), false);

        for (int b = 0; b < w.badges; ++b) {
            auto &t = today[size_t(b)];
            // Packets were added meeting by meeting, so a team starting at 15:30 comes before its
            // members' midday meetings until this sort. Equal minutes keep the order in which they
            // were added.
            std::stable_sort(t.begin(), t.end(),
                             [](const Packet &x, const Packet &y) { return minuteOf(x) < minuteOf(y); });
            auto &f = flash[size_t(b)];
            for (const Packet &p : t) {
                // Cuts the last day short after its earliest contacts; a badge that is already
                // full takes nothing more while others catch up.
                if (int(f.size()) == w.contactsPerBadge)
                    break;
                f.push_back(p);
            }
        }
    }

    QVector<RecordList> out(w.badges);
    for (int b = 0; b < w.badges; ++b) {
        const auto &f = flash[size_t(b)];
        RecordList &records = out[b];
        quint16 seq = 1;
        // The last record takes what is left: 5000 packets make 178 records of 28 and one of 16.
        // Sequence numbers start at 1 for each badge.
        for (size_t i = 0; i < f.size(); i += packetsPerRecord) {
            const size_t n = std::min(size_t(packetsPerRecord), f.size() - i);
            records.append(seq++, tagOf(b), f.data() + i, int(n));
        }
    }
    return out;
}

void appendEncounters(const ContactList &contacts, QVector<Encounter> *out)
{
    // Adds to what the vector already holds, so several lists can be gathered in one.
    out->reserve(out->size() + contacts.size());
    for (int i = 0; i < contacts.size(); ++i) {
        const ContactList::Row &row = contacts.row(i);
        Encounter e;
        e.badge = row.ownTag;
        e.tag = row.contactTag;
        e.minutes = row.duration;
        e.start = row.day == ContactList::noDay ? undatedMinute
                                                : wallMinute(row.day, std::max<int>(row.minuteOfDay, 0));
        out->append(e);
    }
}

QString difference(const TraceResult &a, const TraceResult &b)
{
    if (a.undated != b.undated)
        return QStringLiteral("undated %1 against %2").arg(a.undated).arg(b.undated);
    if (a.tagInStore != b.tagInStore)
        return QStringLiteral("the tag known %1 against %2").arg(a.tagInStore).arg(b.tagInStore);
    // Equal sizes must be settled first, because the loop reads both lists at the same index. Rows
    // are compared by position, so the same rows in another order count as a difference.
    if (a.rows.size() != b.rows.size())
        return QStringLiteral("%1 rows against %2").arg(a.rows.size()).arg(b.rows.size());
    for (int i = 0; i < a.rows.size(); ++i) {
        const TraceRow &x = a.rows.at(i), &y = b.rows.at(i);
        // Each arg() fills the lowest number still open, so the calls have to follow the order %1
        // to %17; the calls with two texts fill two places at once.
        if (x.tag != y.tag || x.degree != y.degree || x.contacts != y.contacts || x.minutes != y.minutes ||
            x.peak24h != y.peak24h || x.close != y.close || x.first != y.first || x.last != y.last ||
            x.seenByBoth != y.seenByBoth || x.hasVia != y.hasVia || x.via != y.via)
            return QStringLiteral(
                       "row %1: tag %2 degree %3 contacts %4 minutes %5 peak %6 %7-%8 both %9 against "
                       "tag %10 degree %11 contacts %12 minutes %13 peak %14 %15-%16 both %17")
                .arg(i)
                .arg(x.tag)
                .arg(x.degree)
                .arg(x.contacts)
                .arg(x.minutes)
                .arg(x.peak24h)
                .arg(wallMinuteText(x.first), wallMinuteText(x.last))
                .arg(x.seenByBoth)
                .arg(y.tag)
                .arg(y.degree)
                .arg(y.contacts)
                .arg(y.minutes)
                .arg(y.peak24h)
                .arg(wallMinuteText(y.first), wallMinuteText(y.last))
                .arg(y.seenByBoth)
                .append(x.via != y.via ? QStringLiteral(" (via %1 against %2)").arg(x.via).arg(y.via)
                                       : QString());
    }
    if (a.days.size() != b.days.size())
        return QStringLiteral("%1 days against %2").arg(a.days.size()).arg(b.days.size());
    for (int i = 0; i < a.days.size(); ++i) {
        if (a.days.at(i).day != b.days.at(i).day || a.days.at(i).minutes != b.days.at(i).minutes)
            return QStringLiteral("day %1: %2 %3 against %4 %5")
                .arg(i)
                .arg(a.days.at(i).day.toString(Qt::ISODate))
                .arg(a.days.at(i).minutes)
                .arg(b.days.at(i).day.toString(Qt::ISODate))
                .arg(b.days.at(i).minutes);
    }
    return QString();
}

QString summary(const TraceResult &result)
{
    int first = 0, second = 0, close = 0;
    // Any degree other than 1 is counted as second, and close tags are counted across both.
    for (const TraceRow &row : result.rows) {
        (row.degree == 1 ? first : second) += 1;
        close += row.close ? 1 : 0;
    }
    return QStringLiteral("%1 degree-1 and %2 degree-2 tags, %3 close; %4 undated")
        .arg(first)
        .arg(second)
        .arg(close)
        .arg(result.undated);
}

QString count(qint64 n)
{
    // A fixed locale keeps the comma grouping whatever the system's settings.
    QLocale english(QLocale::English);
    return english.toString(n);
}

} // namespace StoreBench

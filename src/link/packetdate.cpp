#include "link/packetdate.h"

#include "base/asciidigits.h"

#include <ctime>

namespace {

constexpr qint64 epochJulianDay = 2440588; // 1970-01-01

// Months, days, hours and minutes: two fixed digits without putDecimal's loop,
// on the CSV's hot path.
char *putTwoDigits(char *out, int value)
{
    *out++ = char('0' + value / 10);
    *out++ = char('0' + value % 10);
    return out;
}

} // namespace

PacketDateFormatter::PacketDateFormatter()
    : locale(QLocale::system())
    , westernDigits(locale.zeroDigit() == QLatin1Char('0'))
{
#ifdef Q_OS_UNIX
    // localtime_r reads the zone that the last tzset() found.
    tzset();
#endif
}

PacketDateFormatter::Resolved PacketDateFormatter::resolve(const Packet &p)
{
    Resolved r;
    r.year = p.year;
    r.month = p.month;
    r.day = packetDay(p);
    if (!QDate::isValid(r.year, r.month, r.day))
        return r;
    if (westernDigits && steadyDay(r.year, r.month, r.day)) {
        // Qt's rule for a valid date with an invalid time: midnight.
        const bool timeValid = packetHour(p) <= 23 && packetMinute(p) <= 59;
        r.hour = timeValid ? packetHour(p) : 0;
        r.minute = timeValid ? packetMinute(p) : 0;
        r.form = Form::Fields;
        return r;
    }
    r.dateTime = packetDateTime(p);
    if (r.dateTime.isValid())
        r.form = Form::Locale;
    return r;
}

char *PacketDateFormatter::putDate(char *out, const Resolved &r)
{
    out = putDecimal(out, unsigned(r.year), 4);
    *out++ = '-';
    out = putTwoDigits(out, r.month);
    *out++ = '-';
    return putTwoDigits(out, r.day);
}

char *PacketDateFormatter::putTime(char *out, const Resolved &r)
{
    out = putTwoDigits(out, r.hour);
    *out++ = ':';
    return putTwoDigits(out, r.minute);
}

QString PacketDateFormatter::localeText(const QDateTime &dateTime, const QString &format) const
{
    return locale.toString(dateTime, format);
}

// True when local midnight at both ends of the (valid) day exists, lies on
// its day at 00:00, and has the same offset from UTC: no clock change falls
// within the day. Each midnight is looked up once, so consecutive days share
// one.
bool PacketDateFormatter::steadyDay(int year, int month, int day)
{
    const quint32 key = quint32(year) << 9 | quint32(month) << 5 | quint32(day);
    if (key == lastDay)
        return lastSteady;
    const qint64 julianDay = QDate(year, month, day).toJulianDay();
    const Midnight start = midnight(julianDay);
    const Midnight end = midnight(julianDay + 1);
    lastDay = key;
    lastSteady = start.exact && end.exact && start.offset == end.offset;
    return lastSteady;
}

PacketDateFormatter::Midnight PacketDateFormatter::midnight(qint64 julianDay)
{
    auto known = midnights.constFind(julianDay);
    if (known != midnights.constEnd())
        return *known;
    const QDate date = QDate::fromJulianDay(julianDay);
    Midnight m;
    // Qt's local time after 2037 is that of the same day of 2037 (28
    // February for the 29th), moved by whole days: one look-up per day of
    // the year, not one per day of the future.
    if (QT_VERSION < QT_VERSION_CHECK(6, 0, 0) && date >= QDate(2038, 1, 3)) {
        const int day = date.month() == 2 && date.day() == 29 ? 28 : date.day();
        m = midnight(QDate(2037, date.month(), day).toJulianDay());
    } else if (!systemMidnight(julianDay, &m)) {
        const QDateTime local(date, QTime(0, 0), Qt::LocalTime);
        m.exact = local.isValid() && local.date() == date && local.time() == QTime(0, 0);
        m.offset = m.exact ? local.offsetFromUtc() : 0;
    }
    midnights.insert(julianDay, m);
    return m;
}

// Between 1970 and 2037 Qt asks mktime, which re-reads the zone's file
// (a stat() at least) on each call; localtime_r gives the same offsets from
// the zone read once. The local midnight is the instant whose offset, added
// to it, gives 00:00 of the day; there is none when the clocks skip it.
bool PacketDateFormatter::systemMidnight(qint64 julianDay, Midnight *m)
{
#ifdef Q_OS_UNIX
    if (julianDay < epochJulianDay + 2 || julianDay > QDate(2037, 12, 29).toJulianDay())
        return false;
    const qint64 local = (julianDay - epochJulianDay) * 86400;
    long offset = lastOffset;
    for (int tries = 0; tries < 3; ++tries) {
        const time_t instant = time_t(local - offset);
        tm parts;
        if (!localtime_r(&instant, &parts))
            return false;
        if (parts.tm_gmtoff == offset) {
            m->exact = true;
            m->offset = int(offset);
            lastOffset = offset;
            return true;
        }
        offset = parts.tm_gmtoff;
    }
    // The offsets before and after a change that skips midnight, in turn.
    m->exact = false;
    m->offset = 0;
    return true;
#else
    Q_UNUSED(julianDay)
    Q_UNUSED(m)
    return false;
#endif
}

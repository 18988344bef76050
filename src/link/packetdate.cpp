#include "link/packetdate.h"

#include "base/asciidigits.h"

namespace {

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
{}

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
    const QDateTime local(date, QTime(0, 0), Qt::LocalTime);
    Midnight m;
    m.exact = local.isValid() && local.date() == date && local.time() == QTime(0, 0);
    m.offset = m.exact ? local.offsetFromUtc() : 0;
    midnights.insert(julianDay, m);
    return m;
}

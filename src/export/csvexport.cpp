#include "export/csvexport.h"

#include <QDateTime>
#include <QHash>
#include <QSaveFile>
#include <QSettings>
#include <QUrl>

#include <algorithm>

namespace {

const char header[] = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";
// The longest line: two 10-character ids, a 5-digit duration, a date with a
// five-digit year, the quoted time and the separators.
constexpr int maxLineLength = 10 + 1 + 10 + 1 + 5 + 1 + 11 + 1 + 7 + 1;

char *putDecimal(char *out, unsigned value, int minDigits)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < minDigits)
        digits[n++] = '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

char *putTagId(char *out, quint16 id, bool decimal)
{
    if (decimal)
        return putDecimal(out, id, 1);
    static const char hex[] = "0123456789ABCDEF";
    static const char prefix[] = "0X0000";
    out = std::copy(prefix, prefix + 6, out);
    for (int shift = 12; shift >= 0; shift -= 4)
        *out++ = hex[(id >> shift) & 0xF];
    return out;
}

// Qt's own date texts, on the rare days the direct route does not take.
char *putText(char *out, const QString &text, int maxLength)
{
    for (QChar c : text.left(maxLength))
        *out++ = char(c.unicode() < 0x80 ? c.unicode() : '?');
    return out;
}

// The local date-time of a packet decides its Date and Time texts. Building a
// local QDateTime costs a time-zone look-up per packet, which dominates a
// large export, so whole days without a clock change take a direct route:
// their local date-time is exactly the packet's fields.
class DateFormatter
{
public:
    char *put(char *out, const Packet &p)
    {
        const int year = p.year;
        const int month = p.month;
        const int day = packetDay(p);
        if (!QDate::isValid(year, month, day))
            return putNoDate(out);
        if (!steadyDay(year, month, day)) {
            const QDateTime local = packetDateTime(p);
            if (!local.isValid())
                return putNoDate(out);
            out = putText(out, local.toString(QStringLiteral("yyyy-MM-dd")), 11);
            *out++ = ',';
            *out++ = '"';
            out = putText(out, local.toString(QStringLiteral("hh:mm")), 5);
            *out++ = '"';
            return out;
        }
        const bool timeValid = packetHour(p) <= 23 && packetMinute(p) <= 59;
        out = putDecimal(out, unsigned(year), 4);
        *out++ = '-';
        out = putDecimal(out, unsigned(month), 2);
        *out++ = '-';
        out = putDecimal(out, unsigned(day), 2);
        *out++ = ',';
        *out++ = '"';
        out = putDecimal(out, timeValid ? unsigned(packetHour(p)) : 0u, 2);
        *out++ = ':';
        out = putDecimal(out, timeValid ? unsigned(packetMinute(p)) : 0u, 2);
        *out++ = '"';
        return out;
    }

private:
    // An empty Date and an empty quoted Time.
    static char *putNoDate(char *out)
    {
        *out++ = ',';
        *out++ = '"';
        *out++ = '"';
        return out;
    }

    // True when local midnight at both ends of the (valid) day is valid and
    // has the same offset from UTC, so no clock change falls within the day.
    bool steadyDay(int year, int month, int day)
    {
        const quint32 key = quint32(year) << 9 | quint32(month) << 5 | quint32(day);
        if (key == lastDay)
            return lastSteady;
        auto it = days.constFind(key);
        bool steady;
        if (it != days.constEnd()) {
            steady = *it;
        } else {
            const QDate date(year, month, day);
            const QDateTime start(date, QTime(0, 0), Qt::LocalTime);
            const QDateTime end(date.addDays(1), QTime(0, 0), Qt::LocalTime);
            steady = year >= 1000 && year <= 9999 && start.isValid() && end.isValid() &&
                     start.offsetFromUtc() == end.offsetFromUtc() && start.secsTo(end) == 24 * 60 * 60;
            days.insert(key, steady);
        }
        lastDay = key;
        lastSteady = steady;
        return steady;
    }

    QHash<quint32, bool> days;
    quint32 lastDay = 0; // no valid day has key 0
    bool lastSteady = false;
};

} // namespace

namespace CsvExport {

QByteArray build(const QList<Record> &records, bool decimalIds)
{
    qsizetype packets = 0;
    for (const Record &record : records)
        packets += record.packets.size();

    QByteArray csv;
    csv.reserve(int(sizeof header - 1 + packets * maxLineLength));
    csv.append(header, int(sizeof header - 1));

    DateFormatter dates;
    char line[maxLineLength];
    for (const Record &record : records) {
        char recordId[12];
        char *const idEnd = putTagId(recordId, record.myTagId, decimalIds);
        for (const Packet &packet : record.packets) {
            char *out = std::copy(recordId, idEnd, line);
            *out++ = ',';
            out = putTagId(out, packet.rfTagId, decimalIds);
            *out++ = ',';
            out = putDecimal(out, (unsigned(packet.contactDuration) * 30) / 60, 1);
            *out++ = ',';
            out = dates.put(out, packet);
            *out++ = '\n';
            csv.append(line, int(out - line));
        }
    }
    return csv;
}

bool decimalIdsSetting()
{
    const QSettings store(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"));
    return store.value(QStringLiteral("checkstate"), false).toBool();
}

bool saveFile(const QString &fileName, const QByteArray &csv, QString *error)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        *error = file.errorString();
        return false;
    }
    if (file.write(csv) != csv.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

QUrl mailUrl(const QByteArray &csv)
{
    const int nul = csv.indexOf('\0');
    const QString body = QString::fromUtf8(nul < 0 ? csv : csv.left(nul));
    return QUrl(QStringLiteral("mailto:?subject=Recent contacts&body=") + body, QUrl::TolerantMode);
}

} // namespace CsvExport

#include "export/contactlist.h"

#include "export/csvexport.h"

#include <QHash>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>

namespace {

const char header[] = "My_tag_id,RF_tag_id,Contact_duration,Date,Time";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number as the tool writes it: no sign, no leading zero.
bool readDecimal(const char *begin, const char *end, unsigned max, unsigned *value)
{
    const qptrdiff length = end - begin;
    if (length < 1 || length > 5 || (length > 1 && *begin == '0'))
        return false;
    unsigned v = 0;
    for (const char *c = begin; c != end; ++c) {
        if (!isDigit(*c))
            return false;
        v = v * 10 + unsigned(*c - '0');
    }
    *value = v;
    return v <= max;
}

bool readDigits(const char *begin, int count, unsigned *value)
{
    unsigned v = 0;
    for (int i = 0; i < count; ++i) {
        if (!isDigit(begin[i]))
            return false;
        v = v * 10 + unsigned(begin[i] - '0');
    }
    *value = v;
    return true;
}

// Decimal, or "0X" and eight upper-case hexadecimal digits of a 16-bit value.
bool readTagId(const char *begin, const char *end, quint16 *id)
{
    unsigned value = 0;
    if (end - begin == 10 && begin[0] == '0' && begin[1] == 'X') {
        for (const char *c = begin + 2; c != end; ++c) {
            int digit;
            if (isDigit(*c))
                digit = *c - '0';
            else if (*c >= 'A' && *c <= 'F')
                digit = *c - 'A' + 10;
            else
                return false;
            value = value << 4 | unsigned(digit);
        }
        if (value > 0xFFFF)
            return false;
    } else if (!readDecimal(begin, end, 0xFFFF, &value)) {
        return false;
    }
    *id = quint16(value);
    return true;
}

// "yyyy-MM-dd", the year in four digits or five without a leading zero.
bool readDate(const char *begin, const char *end, int *year, int *month, int *day)
{
    const qptrdiff yearLength = end - begin - 6;
    if (yearLength != 4 && (yearLength != 5 || *begin == '0'))
        return false;
    const char *const m = begin + yearLength;
    unsigned y, mo, d;
    if (!readDigits(begin, int(yearLength), &y) || m[0] != '-' || !readDigits(m + 1, 2, &mo) || m[3] != '-' ||
        !readDigits(m + 4, 2, &d))
        return false;
    if (!QDate::isValid(int(y), int(mo), int(d)))
        return false;
    *year = int(y);
    *month = int(mo);
    *day = int(d);
    return true;
}

// "\"hh:mm\"" as minutes of the day, or "\"\"" as -1.
bool readTime(const char *begin, const char *end, int *minuteOfDay)
{
    const qptrdiff length = end - begin;
    if (length < 2 || begin[0] != '"' || end[-1] != '"')
        return false;
    if (length == 2) {
        *minuteOfDay = -1;
        return true;
    }
    unsigned h, m;
    if (length != 7 || !readDigits(begin + 1, 2, &h) || begin[3] != ':' || !readDigits(begin + 4, 2, &m) ||
        h > 23 || m > 59)
        return false;
    *minuteOfDay = int(h * 60 + m);
    return true;
}

QString quoted(const char *begin, const char *end)
{
    // Enough of the text to recognise it; a binary file's line may be long.
    const int length = int(std::min<qptrdiff>(end - begin, 40));
    QString text = QString::fromLatin1(begin, length);
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            c = QChar(u'?');
    }
    const bool wrap = !(end - begin >= 2 && *begin == '"' && end[-1] == '"' && length == end - begin);
    const QString more = end - begin > length ? QStringLiteral("...") : QString();
    return wrap ? QLatin1Char('"') + text + more + QLatin1Char('"') : text;
}

} // namespace

ContactList ContactList::fromRecords(const QList<Record> &records, bool decimalIds)
{
    QString error;
    ContactList list = fromCsv(CsvExport::build(records, decimalIds), &error);
    Q_ASSERT(error.isEmpty());
    int i = 0;
    for (const Record &record : records) {
        for (int p = 0; p < record.packets.size(); ++p)
            list.rows[i++].number = record.seqNumber;
    }
    list.recordCount = records.size();
    list.byLine = false;
    return list;
}

ContactList ContactList::fromCsv(const QByteArray &csv, QString *error)
{
    ContactList list;
    error->clear();
    QByteArray &text = list.text;
    text = csv;
    // One form in memory: LF line ends, the last line ended too. Removing
    // CRs only before LFs keeps every line where it was.
    if (text.contains('\r'))
        text.replace("\r\n", "\n");
    if (!text.isEmpty() && !text.endsWith('\n'))
        text.append('\n');

    const auto fail = [&](int line, const QString &why) {
        *error = QStringLiteral("Line %1: %2").arg(line).arg(why);
        return ContactList();
    };

    const char *const data = text.constData();
    const char *const end = data + text.size();
    if (text.isEmpty())
        return fail(
            1, QStringLiteral("the file is empty; expected the header \"%1\".").arg(QLatin1String(header)));
    const char *lineEnd = static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
    if (lineEnd - data != qptrdiff(sizeof header - 1) || std::memcmp(data, header, sizeof header - 1) != 0)
        return fail(
            1,
            QStringLiteral("%1 is not the header \"%2\".").arg(quoted(data, lineEnd), QLatin1String(header)));

    list.rows.reserve(int(text.count('\n')) - 1);
    std::unique_ptr<std::bitset<65536>> tags = std::make_unique<std::bitset<65536>>();
    QHash<qint32, int> dayCounts;
    int lastYear = 0, lastMonth = 0, lastDayOfMonth = 0;
    qint32 lastJulian = noDay;

    int lineNumber = 1;
    for (const char *line = lineEnd + 1; line < end; line = lineEnd + 1) {
        ++lineNumber;
        lineEnd = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
        const char *fields[6];
        int count = 0;
        fields[count++] = line;
        for (const char *c = line; c != lineEnd; ++c) {
            if (*c == ',') {
                if (count == 5) {
                    count = 6;
                    break;
                }
                fields[count++] = c + 1;
            }
        }
        if (count != 5)
            return fail(lineNumber, QStringLiteral("%1 does not have the five columns \"%2\".")
                                        .arg(quoted(line, lineEnd), QLatin1String(header)));
        const auto fieldEnd = [&](int f) { return f == 4 ? lineEnd : fields[f + 1] - 1; };

        Row row;
        row.offset = quint32(line - data);
        row.number = quint32(lineNumber);
        if (!readTagId(fields[0], fieldEnd(0), &row.ownTag))
            return fail(lineNumber,
                        QStringLiteral("My_tag_id %1 is not a tag id.").arg(quoted(fields[0], fieldEnd(0))));
        if (!readTagId(fields[1], fieldEnd(1), &row.contactTag))
            return fail(lineNumber,
                        QStringLiteral("RF_tag_id %1 is not a tag id.").arg(quoted(fields[1], fieldEnd(1))));
        unsigned duration = 0;
        if (!readDecimal(fields[2], fieldEnd(2), 32767, &duration))
            return fail(
                lineNumber,
                QStringLiteral("Contact_duration %1 is not a duration.").arg(quoted(fields[2], fieldEnd(2))));
        row.duration = quint16(duration);
        int year = 0, month = 0, day = 0;
        const bool dated = fields[3] != fieldEnd(3);
        if (dated && !readDate(fields[3], fieldEnd(3), &year, &month, &day))
            return fail(
                lineNumber,
                QStringLiteral("Date %1 is not a date as yyyy-MM-dd.").arg(quoted(fields[3], fieldEnd(3))));
        int minuteOfDay = -1;
        if (!readTime(fields[4], lineEnd, &minuteOfDay) || dated != (minuteOfDay >= 0))
            return fail(lineNumber, dated ? QStringLiteral("Time %1 is not a time as \"hh:mm\" in quotes.")
                                                .arg(quoted(fields[4], lineEnd))
                                          : QStringLiteral("Time %1 without a Date; expected an empty \"\".")
                                                .arg(quoted(fields[4], lineEnd)));
        row.minuteOfDay = qint16(minuteOfDay);
        row.ownLength = quint8(fieldEnd(0) - fields[0]);
        row.contactLength = quint8(fieldEnd(1) - fields[1]);
        row.durationLength = quint8(fieldEnd(2) - fields[2]);
        row.dateLength = quint8(fieldEnd(3) - fields[3]);

        if (dated) {
            // Contacts come in runs of the same day.
            if (year != lastYear || month != lastMonth || day != lastDayOfMonth) {
                lastJulian = qint32(QDate(year, month, day).toJulianDay());
                lastYear = year;
                lastMonth = month;
                lastDayOfMonth = day;
            }
            row.day = lastJulian;
            ++dayCounts[row.day];
        } else {
            ++list.undatedCount;
        }
        tags->set(row.contactTag);
        list.minutes += row.duration;
        list.rows.append(row);
    }

    list.contactTags = int(tags->count());
    list.perDay.reserve(dayCounts.size());
    for (auto it = dayCounts.cbegin(); it != dayCounts.cend(); ++it)
        list.perDay.append({QDate::fromJulianDay(it.key()), it.value()});
    std::sort(list.perDay.begin(), list.perDay.end(),
              [](const DayCount &a, const DayCount &b) { return a.day < b.day; });
    return list;
}

QLatin1String ContactList::field(int i, Column column) const
{
    const Row &r = rows.at(i);
    const char *at = text.constData() + r.offset;
    switch (column) {
    case OwnTag:
        return QLatin1String(at, r.ownLength);
    case ContactTag:
        return QLatin1String(at + r.ownLength + 1, r.contactLength);
    case Duration:
        return QLatin1String(at + r.ownLength + r.contactLength + 2, r.durationLength);
    case Date:
        return QLatin1String(at + r.ownLength + r.contactLength + r.durationLength + 3, r.dateLength);
    case Time:
        // Past the date's comma and the opening quote; "" gives nothing.
        return QLatin1String(at + r.ownLength + r.contactLength + r.durationLength + r.dateLength + 5,
                             r.minuteOfDay < 0 ? 0 : 5);
    default:
        return QLatin1String();
    }
}

int ContactList::compare(int a, int b, Column column) const
{
    const Row &x = rows.at(a);
    const Row &y = rows.at(b);
    const auto order = [](qint64 p, qint64 q) { return p < q ? -1 : (p > q ? 1 : 0); };
    switch (column) {
    case Number:
        return order(x.number, y.number);
    case OwnTag:
        return order(x.ownTag, y.ownTag);
    case ContactTag:
        return order(x.contactTag, y.contactTag);
    case Duration:
        return order(x.duration, y.duration);
    case Date:
        return order(qint64(x.day) * 1440 + x.minuteOfDay, qint64(y.day) * 1440 + y.minuteOfDay);
    case Time:
        return x.minuteOfDay != y.minuteOfDay ? order(x.minuteOfDay, y.minuteOfDay) : order(x.day, y.day);
    default:
        return 0;
    }
}

bool ContactList::tagContains(int i, const QByteArray &upperCaseText) const
{
    const Row &r = rows.at(i);
    const char *own = text.constData() + r.offset;
    const char *contact = own + r.ownLength + 1;
    const auto contains = [&](const char *begin, int length) {
        const char *end = begin + length;
        return std::search(begin, end, upperCaseText.cbegin(), upperCaseText.cend()) != end;
    };
    return upperCaseText.isEmpty() || contains(own, r.ownLength) || contains(contact, r.contactLength);
}

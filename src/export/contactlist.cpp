#include "export/contactlist.h"

#include "export/csvexport.h"

#include <QFile>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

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

// "hh:mm" or "h:mm", in double quotes (the tool's form, hours in two
// digits) or without (what spreadsheet programs write back), as minutes of
// the day; "\"\"" or nothing as -1.
bool readTime(const char *begin, const char *end, int *minuteOfDay, bool *ownForm)
{
    const bool inQuotes = end - begin >= 2 && begin[0] == '"' && end[-1] == '"';
    if (inQuotes) {
        ++begin;
        --end;
    }
    const qptrdiff length = end - begin;
    if (length == 0) {
        *minuteOfDay = -1;
        *ownForm = inQuotes;
        return true;
    }
    const int hourLength = int(length) - 3;
    unsigned h, m;
    if ((hourLength != 1 && hourLength != 2) || !readDigits(begin, hourLength, &h) ||
        begin[hourLength] != ':' || !readDigits(begin + hourLength + 1, 2, &m) || h > 23 || m > 59)
        return false;
    *minuteOfDay = int(h * 60 + m);
    *ownForm = inQuotes && hourLength == 2;
    return true;
}

// Finds the end of the line at `line` (its line feed, or `end`) and the
// commas before it: returns how many there are, their positions in
// commas[0..3] and a fifth in commas[4]. Eight bytes at a time: the byte loop
// was most of a load's time.
int splitLine(const char *line, const char *end, const char *commas[5], const char **lineEnd)
{
    constexpr quint64 low7 = 0x7F7F7F7F7F7F7F7FULL;
    // 0x80 in each byte of w that is zero, exactly (no borrow between bytes).
    const auto zeros = [](quint64 w) { return ~(((w & low7) + low7) | w | low7); };
    int count = 0;
    const char *p = line;
    for (; end - p >= 8; p += 8) {
        const quint64 word = qFromLittleEndian<quint64>(p);
        const quint64 lineFeed = zeros(word ^ 0x0A0A0A0A0A0A0A0AULL);
        quint64 comma = zeros(word ^ 0x2C2C2C2C2C2C2C2CULL);
        if (lineFeed) // only the commas before it count
            comma &= (lineFeed & (~lineFeed + 1)) - 1;
        for (; comma; comma &= comma - 1) {
            if (count < 5)
                commas[count] = p + qCountTrailingZeroBits(comma) / 8;
            ++count;
        }
        if (lineFeed) {
            *lineEnd = p + qCountTrailingZeroBits(lineFeed) / 8;
            return count;
        }
    }
    for (; p != end && *p != '\n'; ++p) {
        if (*p == ',') {
            if (count < 5)
                commas[count] = p;
            ++count;
        }
    }
    *lineEnd = p;
    return count;
}

// Nothing but what a spreadsheet leaves in an empty row.
bool isBlank(const char *begin, const char *end)
{
    for (const char *c = begin; c != end; ++c) {
        if (*c != '\n' && *c != '\r' && *c != ',' && *c != ' ' && *c != '\t')
            return false;
    }
    return true;
}

// The header with each name in double quotes or without.
bool isHeader(const char *begin, const char *end)
{
    const QList<QByteArray> names = QByteArray(header).split(',');
    const QList<QByteArray> fields = QByteArray(begin, int(std::min<qptrdiff>(end - begin, 200))).split(',');
    if (fields.size() != names.size())
        return false;
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray &f = fields.at(i);
        const bool inQuotes = f.size() >= 2 && f.startsWith('"') && f.endsWith('"');
        if ((inQuotes ? f.mid(1, f.size() - 2) : f) != names.at(i))
            return false;
    }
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

ContactList ContactList::fromRecords(const RecordList &records, bool decimalIds)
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
    return parse(csv.constData(), csv.size(), &csv, error);
}

ContactList ContactList::fromFile(QFile &file, QString *error)
{
    // A mapped file is read once, by the parse itself; a device that cannot
    // be mapped (a pipe, a file on some network shares) is read whole.
    const qint64 size = file.size();
    if (size > 0 && size < std::numeric_limits<int>::max()) {
        if (const uchar *mapped = file.map(0, size)) {
#ifdef MADV_POPULATE_READ
            // The parse reads every page once, in order: one call maps them
            // all, instead of a page fault each.
            const quintptr page = quintptr(mapped) & ~quintptr(4095);
            madvise(reinterpret_cast<void *>(page), size_t(quintptr(mapped) + quintptr(size) - page),
                    MADV_POPULATE_READ);
#endif
            ContactList list = parse(reinterpret_cast<const char *>(mapped), int(size), nullptr, error);
            file.unmap(const_cast<uchar *>(mapped));
            return list;
        }
    }
    const QByteArray all = file.readAll();
    return parse(all.constData(), all.size(), &all, error);
}

ContactList ContactList::parse(const char *data, int size, const QByteArray *source, QString *error)
{
    ContactList list;
    error->clear();
    const auto fail = [&](int line, const QString &why) {
        *error = QStringLiteral("Line %1: %2").arg(line).arg(why);
        return ContactList();
    };

    const char *const end = data + size;
    const char *begin = data;
    // What spreadsheet programs put before UTF-8 text.
    if (size >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0)
        begin += 3;
    if (begin == end)
        return fail(
            1, QStringLiteral("the file is empty; expected the header \"%1\".").arg(QLatin1String(header)));

    // The text kept is the tool's own form: LF line ends, Time in quotes, no
    // other quotes. While the file is in that form it is copied as it is (or
    // shared, when it came as a QByteArray); from the first line that is not,
    // each line is written out in that form.
    QByteArray &text = list.text;
    char *out = nullptr; // null while the file is its own tool form
    char *outEnd = nullptr;
    const auto startWriting = [&](const char *upTo) {
        const qptrdiff kept = upTo - begin;
        text = QByteArray(int(std::min<qint64>(qint64(end - begin) + (end - begin) / 8 + 64,
                                               std::numeric_limits<int>::max() - 64)),
                          Qt::Uninitialized);
        out = text.data();
        outEnd = out + text.size();
        std::memcpy(out, begin, size_t(kept));
        out += kept;
    };
    const auto room = [&](qptrdiff needed) {
        if (outEnd - out >= needed)
            return;
        const qptrdiff used = out - text.data();
        text.resize(
            int(std::min<qint64>(qint64(text.size()) * 3 / 2 + needed, std::numeric_limits<int>::max())));
        out = text.data() + used;
        outEnd = text.data() + text.size();
    };

    const char *lineEnd = static_cast<const char *>(std::memchr(begin, '\n', size_t(end - begin)));
    if (!lineEnd)
        lineEnd = end;
    const char *headerEnd = lineEnd > begin && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
    if (headerEnd - begin != qptrdiff(sizeof header - 1) ||
        std::memcmp(begin, header, sizeof header - 1) != 0) {
        if (!isHeader(begin, headerEnd))
            return fail(1, QStringLiteral("%1 is not the header \"%2\".")
                               .arg(quoted(begin, headerEnd), QLatin1String(header)));
    }
    if (headerEnd != lineEnd || lineEnd == end || headerEnd - begin != qptrdiff(sizeof header - 1)) {
        startWriting(begin);
        std::memcpy(out, header, sizeof header - 1);
        out += sizeof header - 1;
        *out++ = '\n';
    }

    list.rows.reserve(int(std::min<qint64>((end - begin) / 32 + 16, std::numeric_limits<int>::max() / 64)));
    std::unique_ptr<std::bitset<65536>> tags = std::make_unique<std::bitset<65536>>();
    QHash<qint32, int> dayCounts;
    int lastYear = 0, lastMonth = 0, lastDayOfMonth = 0;
    qint32 lastJulian = noDay;
    int runLength = 0; // contacts on lastJulian not yet in dayCounts

    const char *keptEnd = lineEnd + 1; // of the text in its own form, while not written
    int lineNumber = 1;
    for (const char *line = lineEnd + 1; line < end; line = lineEnd + 1) {
        ++lineNumber;
        // Blank lines after the last contact are what spreadsheets leave.
        if ((*line == '\n' || *line == '\r' || *line == ',' || *line == ' ') && isBlank(line, end))
            break;
        const char *fields[5];
        const char *fieldEnds[5];
        const char *commas[5];
        const int count = splitLine(line, end, commas, &lineEnd);
        fields[0] = line;
        for (int f = 0; f < std::min(count, 4); ++f) {
            fieldEnds[f] = commas[f];
            fields[f + 1] = commas[f] + 1;
        }
        const char *contentEnd = lineEnd != line && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
        if (count != 4)
            return fail(lineNumber, QStringLiteral("%1 does not have the five columns \"%2\".")
                                        .arg(quoted(line, contentEnd), QLatin1String(header)));
        fieldEnds[4] = contentEnd;

        // Quotes around a field are CSV's, not the value's; only Time has
        // them in the tool's form.
        bool ownForm = contentEnd == lineEnd;
        for (int f = 0; f < 4; ++f) {
            if (fieldEnds[f] - fields[f] >= 2 && *fields[f] == '"' && fieldEnds[f][-1] == '"') {
                ++fields[f];
                --fieldEnds[f];
                ownForm = false;
            }
        }

        Row row;
        row.number = quint32(lineNumber);
        if (!readTagId(fields[0], fieldEnds[0], &row.ownTag))
            return fail(lineNumber,
                        QStringLiteral("My_tag_id %1 is not a tag id.").arg(quoted(fields[0], fieldEnds[0])));
        if (!readTagId(fields[1], fieldEnds[1], &row.contactTag))
            return fail(lineNumber,
                        QStringLiteral("RF_tag_id %1 is not a tag id.").arg(quoted(fields[1], fieldEnds[1])));
        unsigned duration = 0;
        if (!readDecimal(fields[2], fieldEnds[2], 32767, &duration))
            return fail(lineNumber, QStringLiteral("Contact_duration %1 is not a duration.")
                                        .arg(quoted(fields[2], fieldEnds[2])));
        row.duration = quint16(duration);
        int year = 0, month = 0, day = 0;
        const bool dated = fields[3] != fieldEnds[3];
        if (dated && !readDate(fields[3], fieldEnds[3], &year, &month, &day))
            return fail(
                lineNumber,
                QStringLiteral("Date %1 is not a date as yyyy-MM-dd.").arg(quoted(fields[3], fieldEnds[3])));
        int minuteOfDay = -1;
        bool timeOwnForm = true;
        if (!readTime(fields[4], fieldEnds[4], &minuteOfDay, &timeOwnForm) || dated != (minuteOfDay >= 0))
            return fail(
                lineNumber,
                dated ? QStringLiteral("Time %1 is not a time as hh:mm.").arg(quoted(fields[4], fieldEnds[4]))
                      : QStringLiteral("Time %1 without a Date; expected an empty \"\".")
                            .arg(quoted(fields[4], fieldEnds[4])));
        row.minuteOfDay = qint16(minuteOfDay);
        row.ownLength = quint8(fieldEnds[0] - fields[0]);
        row.contactLength = quint8(fieldEnds[1] - fields[1]);
        row.durationLength = quint8(fieldEnds[2] - fields[2]);
        row.dateLength = quint8(fieldEnds[3] - fields[3]);

        if (!out && (!ownForm || !timeOwnForm || lineEnd == end))
            startWriting(line);
        if (out) {
            room(contentEnd - line + 8);
            row.offset = quint32(out - text.constData());
            if (ownForm && timeOwnForm) {
                std::memcpy(out, line, size_t(contentEnd - line));
                out += contentEnd - line;
            } else {
                for (int f = 0; f < 4; ++f) {
                    std::memcpy(out, fields[f], size_t(fieldEnds[f] - fields[f]));
                    out += fieldEnds[f] - fields[f];
                    *out++ = ',';
                }
                *out++ = '"';
                if (minuteOfDay >= 0) {
                    const int h = minuteOfDay / 60, m = minuteOfDay % 60;
                    *out++ = char('0' + h / 10);
                    *out++ = char('0' + h % 10);
                    *out++ = ':';
                    *out++ = char('0' + m / 10);
                    *out++ = char('0' + m % 10);
                }
                *out++ = '"';
            }
            *out++ = '\n';
        } else {
            row.offset = quint32(line - begin);
            keptEnd = lineEnd + 1;
        }

        if (dated) {
            // Contacts come in runs of the same day.
            if (year != lastYear || month != lastMonth || day != lastDayOfMonth) {
                if (runLength > 0)
                    dayCounts[lastJulian] += runLength;
                runLength = 0;
                lastJulian = qint32(QDate(year, month, day).toJulianDay());
                lastYear = year;
                lastMonth = month;
                lastDayOfMonth = day;
            }
            row.day = lastJulian;
            ++runLength;
        } else {
            ++list.undatedCount;
        }
        tags->set(row.contactTag);
        list.minutes += row.duration;
        list.rows.append(row);
        if (lineEnd == end)
            break;
    }
    if (runLength > 0)
        dayCounts[lastJulian] += runLength;

    if (out)
        text.resize(int(out - text.constData()));
    else if (source && begin == source->constData() && keptEnd == end)
        text = *source; // shared, not copied
    else
        text = QByteArray(begin, int(keptEnd - begin));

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

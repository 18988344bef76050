/*
 * Turns records into CSV text and delivers it to a byte array, a device or an output file. One
 * generator makes the text for these routes: it formats lines into a local block and hands full
 * blocks to a callback, so the routes differ only in that callback. A false return from it ends
 * the run and becomes the result of the writing routes. The mail link and the field quoting take
 * no part in the generation.
 */
#include "export/csvexport.h"

#include "base/asciidigits.h"
#include "export/outputfile.h"
#include "link/packetdate.h"

#include <QUrl>

#include <algorithm>
#include <functional>

namespace {

const char header[] = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";
// The longest line: two 10-character ids, a 5-digit duration, a date with a
// five-digit year, the quoted time and the separators.
constexpr int maxLineLength = 10 + 1 + 10 + 1 + 5 + 1 + 11 + 1 + 7 + 1;

// Both forms fit the 10 characters maxLineLength allows for an id: at most five decimal digits, or
// the six-character prefix and four digits of the 16-bit value. Id 0x0A15 becomes 0X00000A15 or
// 2581.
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
    // One byte per UTF-16 unit, with a question mark for anything outside ASCII, so maxLength
    // bounds the bytes written too.
    for (QChar c : text.left(maxLength))
        *out++ = char(c.unicode() < 0x80 ? c.unicode() : '?');
    return out;
}

// The Date column, a comma and the quoted Time column.
char *putDateAndTime(char *out, PacketDateFormatter &dates, const Packet &p)
{
    const PacketDateFormatter::Resolved when = dates.resolve(p);
    switch (when.form) {
    // Leaves the switch for the empty columns below; such a line ends in ,,"" after the duration.
    case PacketDateFormatter::Form::None:
        break;
    case PacketDateFormatter::Form::Fields:
        out = PacketDateFormatter::putDate(out, when);
        *out++ = ',';
        *out++ = '"';
        out = PacketDateFormatter::putTime(out, when);
        *out++ = '"';
        return out;
    case PacketDateFormatter::Form::Locale:
        out = putText(out, dates.localeText(when.dateTime, QStringLiteral("yyyy-MM-dd")),
                      PacketDateFormatter::maxDateLength);
        *out++ = ',';
        *out++ = '"';
        out = putText(out, dates.localeText(when.dateTime, QStringLiteral("hh:mm")),
                      PacketDateFormatter::timeLength);
        *out++ = '"';
        return out;
    }
    // An empty Date and an empty quoted Time.
    *out++ = ',';
    *out++ = '"';
    *out++ = '"';
    return out;
}

// Makes the text and hands it to `put` in pieces, each one or more whole
// lines; stops early when `put` returns false.
template<typename Put> bool generate(const RecordList &records, bool decimalIds, Put &&put)
{
    if (!put(header, sizeof header - 1))
        return false;
    PacketDateFormatter dates;
    // Whole lines gathered up to a block: few calls to `put`.
    constexpr size_t blockSize = 64 * 1024;
    char block[blockSize];
    size_t used = 0;
    for (const Record &record : records) {
        char recordId[12];
        char *const idEnd = putTagId(recordId, record.myTagId, decimalIds);
        for (const Packet &packet : record.packets) {
            // Checked before the line is begun, so the unchecked writes below stay within the
            // block: a line starts only while used is at most 65536 - 48 = 65488. A new or wider
            // column must raise maxLineLength, or this no longer holds.
            if (used + maxLineLength > blockSize) {
                if (!put(block, used))
                    return false;
                used = 0;
            }
            char *out = std::copy(recordId, idEnd, block + used);
            *out++ = ',';
            out = putTagId(out, packet.rfTagId, decimalIds);
            *out++ = ',';
            // Multiplied before it is divided, so only the last fraction is lost: 3 gives 90 / 60
            // = 1 and 10 gives 5.
            out = putDecimal(out, (unsigned(packet.contactDuration) * 30) / 60, 1);
            *out++ = ',';
            out = putDateAndTime(out, dates, packet);
            *out++ = '\n';
            used = size_t(out - block);
        }
    }
    return used == 0 || put(block, used);
}

} // namespace

namespace CsvExport {

QByteArray build(const RecordList &records, bool decimalIds)
{
    QByteArray csv;
    csv.reserve(int(sizeof header - 1 + records.packetCount() * maxLineLength));
    generate(records, decimalIds, [&csv](const char *text, size_t size) {
        csv.append(text, int(size));
        return true;
    });
    return csv;
}

bool write(QIODevice *out, const RecordList &records, bool decimalIds)
{
    return generate(records, decimalIds, [out](const char *text, size_t size) {
        // A short count or -1 is a failure, since the generator doesn't resume a partly written
        // block.
        return out->write(text, qint64(size)) == qint64(size);
    });
}

bool saveFile(const QString &fileName, const QByteArray &csv, QString *error)
{
    return OutputFile::save(fileName, csv, error);
}

bool write(OutputFile &out, const RecordList &records, bool decimalIds, QString *error)
{
    return generate(records, decimalIds,
                    [&](const char *text, size_t size) { return out.write(text, qint64(size), error); });
}

bool saveFile(const QString &fileName, const RecordList &records, bool decimalIds, QString *error)
{
    OutputFile file(fileName);
    // The order matters: commit is reached only after everything was written, and on an earlier
    // failure the destructor of file drops what was begun.
    return file.open(error) && write(file, records, decimalIds, error) && file.commit(error);
}

QUrl mailUrl(const QByteArray &csv)
{
    const int nul = csv.indexOf('\0');
    const QString body = QString::fromUtf8(nul < 0 ? csv : csv.left(nul));
    return QUrl(QStringLiteral("mailto:?subject=Recent contacts&body=") + body, QUrl::TolerantMode);
}

QString field(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString inner = text;
    // The inner quotes are doubled before the outer pair is added, or that pair would be doubled
    // too: a"b becomes "a""b".
    inner.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

} // namespace CsvExport

#include "link/record.h"

#include "link/linklog.h"
#include "link/wire.h"

#include <QDebug>
#include <QHash>
#include <QLocale>

#include <cstring>
#include <functional>
#include <string_view>

namespace {

constexpr int headerBytes = 4;
constexpr int packetBytes = int(sizeof(Packet));

quint16 le16(const uchar *p)
{
    return quint16(p[0] | (p[1] << 8));
}

Packet decodePacket(const uchar *p)
{
    Packet packet;
    packet.rfTagId = le16(p);
    packet.contactDuration = le16(p + 2);
    packet.timestamp1 = le16(p + 4);
    packet.year = le16(p + 6);
    packet.month = p[8];
    return packet;
}

// The log lines of a flash reply, about a dozen per contact.
class RecordLog
{
public:
    RecordLog()
        : enabled(LinkLog::enabled())
        , locale(QLocale::system())
        , asciiDigits(locale.zeroDigit() == QLatin1Char('0'))
    {}

    void empty()
    {
        if (enabled)
            log.writeEmpty();
    }

    void number(const char *label, qint64 value)
    {
        if (!enabled)
            return;
        char digits[24];
        char *end = digits + sizeof digits;
        char *p = end;
        const bool negative = value < 0;
        quint64 v = negative ? quint64(-value) : quint64(value);
        do {
            *--p = char('0' + v % 10);
            v /= 10;
        } while (v);
        if (negative)
            *--p = '-';
        log.start(label).append(QLatin1String(p, int(end - p)));
        log.write();
    }

    // A value from the reply, shown quoted; `text` gives its decoded form.
    void quoted(const char *label, const char *raw, qsizetype size, const std::function<QString()> &text)
    {
        if (!enabled)
            return;
        if (LinkLog::appendQuoted(log.start(label), raw, size))
            log.write();
        else
            qDebug() << label << text();
    }

    void packetHex(const uchar *raw)
    {
        if (!enabled)
            return;
        static const char hex[] = "0123456789abcdef";
        char text[2 * packetBytes];
        for (int i = 0; i < packetBytes; ++i) {
            text[2 * i] = hex[raw[i] >> 4];
            text[2 * i + 1] = hex[raw[i] & 0xF];
        }
        LinkLog::appendQuoted(log.start("Packet: "), text, qsizetype(sizeof text));
        log.write();
    }

    void date(const Packet &packet)
    {
        if (!enabled)
            return;
        const QString text = dateText(packet);
        if (!plainText(text)) {
            qDebug() << "Date: " << text;
            return;
        }
        log.start("Date: ").append(QLatin1Char('"')).append(text).append(QLatin1Char('"'));
        log.write();
    }

private:
    static bool plainText(const QString &text)
    {
        for (QChar c : text) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7E || c == QLatin1Char('"') || c == QLatin1Char('\\'))
                return false;
        }
        return true;
    }

    // "yyyy-MM-dd hh:mm" of the contact's local date-time, empty when it
    // is not valid. Building a local QDateTime asks the C library for the
    // time zone each time; on a day without a clock change the text is just
    // the fields, so that check is made once per day and remembered.
    QString dateText(const Packet &packet)
    {
        const QDate day(packet.year, packet.month, packetDay(packet));
        if (!day.isValid())
            return QString();
        if (asciiDigits && regularDay(day)) {
            int hour = packetHour(packet), minute = packetMinute(packet);
            if (hour > 23 || minute > 59)
                hour = minute = 0;
            const auto two = [](int v) { return QLatin1Char(char('0' + v / 10)); };
            const auto one = [](int v) { return QLatin1Char(char('0' + v % 10)); };
            QString text = QString::number(day.year()).rightJustified(4, QLatin1Char('0'));
            text.reserve(text.size() + 12);
            text.append(QLatin1Char('-')).append(two(day.month())).append(one(day.month()));
            text.append(QLatin1Char('-')).append(two(day.day())).append(one(day.day()));
            text.append(QLatin1Char(' ')).append(two(hour)).append(one(hour));
            text.append(QLatin1Char(':')).append(two(minute)).append(one(minute));
            return text;
        }
        const QDateTime when = packetDateTime(packet);
        return when.isValid() ? locale.toString(when, QStringLiteral("yyyy-MM-dd hh:mm")) : QString();
    }

    bool regularDay(const QDate &day)
    {
        const qint64 key = day.toJulianDay();
        auto known = regularDays.constFind(key);
        if (known != regularDays.constEnd())
            return *known;
        const QDateTime midnight(day, QTime(0, 0), Qt::LocalTime);
        const QDateTime next(day.addDays(1), QTime(0, 0), Qt::LocalTime);
        const bool regular = midnight.isValid() && next.isValid() && midnight.time() == QTime(0, 0) &&
                             next.time() == QTime(0, 0) && midnight.offsetFromUtc() == next.offsetFromUtc() &&
                             midnight.date() == day;
        regularDays.insert(key, regular);
        return regular;
    }

    const bool enabled;
    const QLocale locale;
    const bool asciiDigits;
    LinkLog log;
    QHash<qint64, bool> regularDays;
};

// One record line: its value is the text after the last ':'.
void parseRecordLine(std::string_view line, bool atTextStart, RecordLog &log, QList<Record> *records)
{
    const size_t colon = line.rfind(':');
    const std::string_view value = colon == std::string_view::npos ? line : line.substr(colon + 1);
    if (value.empty())
        return;
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromRawData(value.data(), int(value.size())));

    // Decoding only the value gives the same characters as decoding the whole
    // text, except that a byte order mark is dropped at the start of a
    // decode: keep it unless the value is where the text starts.
    const auto valueText = [&] {
        static const char bom[] = "\xEF\xBB\xBF";
        if (!(atTextStart && colon == std::string_view::npos) && value.substr(0, 3) == bom)
            return QChar(QChar::ByteOrderMark) + QString::fromUtf8(value.data() + 3, int(value.size() - 3));
        return QString::fromUtf8(value.data(), int(value.size()));
    };

    Record record;
    const bool whole = decodeRecord(bytes, &record);
    log.empty();
    log.quoted("Record: ", value.data(), qsizetype(value.size()), valueText);
    if (!whole) {
        // Without its four header bytes there is no record to speak of.
        log.number("Record skipped, bytes: ", bytes.size());
        return;
    }
    log.number("Seq_Number: ", record.seqNumber);
    log.number("My_tag_id: ", record.myTagId);
    const auto *raw = reinterpret_cast<const uchar *>(bytes.constData()) + headerBytes;
    for (const Packet &packet : qAsConst(record.packets)) {
        log.empty();
        log.packetHex(raw);
        log.number("RF_tag_id: ", packet.rfTagId);
        log.number("Contact_duration: ", packet.contactDuration);
        log.number("Timestamp_1: ", packet.timestamp1);
        log.number("Minute: ", packetMinute(packet));
        log.number("Hour: ", packetHour(packet));
        log.number("Day: ", packetDay(packet));
        log.number("Year: ", packet.year);
        log.number("Month: ", packet.month);
        log.date(packet);
        raw += packetBytes;
    }
    records->append(record);
}

} // namespace

QDateTime packetDateTime(const Packet &p)
{
    const QDate date(p.year, p.month, packetDay(p));
    if (!date.isValid())
        return QDateTime();
    QTime time(packetHour(p), packetMinute(p));
    if (!time.isValid())
        time = QTime(0, 0);
    return QDateTime(date, time, Qt::LocalTime);
}

bool decodeRecord(const QByteArray &bytes, Record *record)
{
    if (bytes.size() < headerBytes)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    record->seqNumber = le16(p);
    record->myTagId = le16(p + 2);
    record->packets.clear();
    record->packets.reserve((bytes.size() - headerBytes) / packetBytes);
    for (int o = headerBytes; o + packetBytes <= bytes.size(); o += packetBytes)
        record->packets.append(decodePacket(p + o));
    return true;
}

QList<Record> parseFlashReply(const QByteArray &reply)
{
    const char *text = reply.constData();
    qsizetype size = reply.size();
    if (const void *nul = std::memchr(text, 0, size_t(size)))
        size = static_cast<const char *>(nul) - text;

    // Markers, separators and hex digits are ASCII and UTF-8 never hides an
    // ASCII byte inside another character, so the bytes are scanned as they
    // are; only a logged value that is not plain ASCII is decoded.
    const std::string_view all(text, size_t(size));
    RecordLog log;
    QList<Record> records;
    size_t start = 0;
    for (;;) {
        const size_t end = all.find("\r\n", start);
        const std::string_view line = all.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.find(Wire::recordMarker) != std::string_view::npos)
            parseRecordLine(line, start == 0, log, &records);
        if (end == std::string_view::npos)
            break;
        start = end + 2;
    }
    return records;
}

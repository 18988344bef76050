#include "link/record.h"

#include "link/linklog.h"
#include "link/packetdate.h"
#include "link/wire.h"

#include <QDebug>

#include <cstring>
#include <functional>
#include <limits>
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

// The log lines of a flash reply, about a dozen per contact. They are handed
// to the log in batches: flush() before the decoding waits.
class RecordLog
{
public:
    RecordLog()
        : enabled(LinkLog::enabled())
        , log(LinkLog::Mode::Batched)
    {}

    void recheckHandler() { log.recheckHandler(); }
    void flush() { log.flush(); }

    void empty()
    {
        if (enabled)
            log.writeEmpty();
    }

    template<std::size_t N> void number(const char (&label)[N], qint64 value)
    {
        if (enabled)
            log.start(label, N - 1).appendNumber(value).write();
    }

    // A value from the reply, shown quoted; `text` gives its decoded form.
    void quoted(const char *label, const char *raw, qsizetype size, const std::function<QString()> &text)
    {
        if (!enabled)
            return;
        if (log.start(label).appendQuoted(raw, size)) {
            log.write();
        } else {
            log.flush();
            qDebug() << label << text();
        }
    }

    void packetHex(const uchar *raw)
    {
        if (!enabled)
            return;
        static const char hex[] = "0123456789abcdef";
        char text[2 * packetBytes + 2];
        char *out = text;
        *out++ = '"';
        for (int i = 0; i < packetBytes; ++i) {
            *out++ = hex[raw[i] >> 4];
            *out++ = hex[raw[i] & 0xF];
        }
        *out++ = '"';
        log.start("Packet: ").append(text, sizeof text).write();
    }

    // "yyyy-MM-dd hh:mm" of the contact's local date-time, empty when it is
    // not valid.
    void date(const Packet &packet)
    {
        if (!enabled)
            return;
        const PacketDateFormatter::Resolved when = dates.resolve(packet);
        if (when.form == PacketDateFormatter::Form::Locale) {
            const QString text = dates.localeText(when.dateTime, QStringLiteral("yyyy-MM-dd hh:mm"));
            if (!plainText(text)) {
                log.flush();
                qDebug() << "Date: " << text;
                return;
            }
            const QByteArray ascii = text.toLatin1();
            log.start("Date: ")
                .append('"')
                .append(ascii.constData(), size_t(ascii.size()))
                .append('"')
                .write();
            return;
        }
        char text[PacketDateFormatter::maxDateLength + 1 + PacketDateFormatter::timeLength + 2];
        char *out = text;
        *out++ = '"';
        if (when.form == PacketDateFormatter::Form::Fields) {
            out = PacketDateFormatter::putDate(out, when);
            *out++ = ' ';
            out = PacketDateFormatter::putTime(out, when);
        }
        *out++ = '"';
        log.start("Date: ").append(text, size_t(out - text)).write();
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

    const bool enabled;
    LinkLog log;
    PacketDateFormatter dates;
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

namespace {

// The lines parseFlashReply takes as records.
qint64 countRecordLines(std::string_view all)
{
    qint64 count = 0;
    size_t at = 0;
    while ((at = all.find(Wire::recordMarker, at)) != std::string_view::npos) {
        ++count;
        const size_t end = all.find("\r\n", at);
        if (end == std::string_view::npos)
            break;
        at = end + 2;
    }
    return count;
}

// Progress is told every this many record lines.
constexpr qint64 progressStep = 1000;

} // namespace

struct FlashDecoder::Parse
{
    explicit Parse(const QByteArray &bytes)
        : reply(bytes)
    {
        const char *text = reply.constData();
        qsizetype size = reply.size();
        if (const void *nul = std::memchr(text, 0, size_t(size)))
            size = static_cast<const char *>(nul) - text;
        all = std::string_view(text, size_t(size));
    }

    // Shared, never changed: `all` points into it.
    const QByteArray reply;
    // Markers, separators and hex digits are ASCII and UTF-8 never hides an
    // ASCII byte inside another character, so the bytes are scanned as they
    // are; only a logged value that is not plain ASCII is decoded.
    std::string_view all;
    RecordLog log;
    QList<Record> records;
    size_t start = 0; // of the next line
    bool ended = false;
    qint64 done = 0;
    qint64 total = -1;
};

FlashDecoder::FlashDecoder(const QByteArray &reply)
    : d(std::make_unique<Parse>(reply))
{}

FlashDecoder::~FlashDecoder() = default;

bool FlashDecoder::step(qint64 maxLines, qsizetype maxBytes)
{
    Parse &p = *d;
    // Between two steps another message handler may have been put in place.
    p.log.recheckHandler();
    const size_t from = p.start;
    qint64 lines = 0;
    while (!p.ended) {
        if (lines > 0 && (lines >= maxLines || p.start - from >= size_t(maxBytes)))
            break;
        const size_t end = p.all.find("\r\n", p.start);
        const std::string_view line =
            p.all.substr(p.start, end == std::string_view::npos ? end : end - p.start);
        if (line.find(Wire::recordMarker) != std::string_view::npos) {
            parseRecordLine(line, p.start == 0, p.log, &p.records);
            ++p.done;
            ++lines;
        }
        if (end == std::string_view::npos)
            p.ended = true;
        else
            p.start = end + 2;
    }
    p.log.flush();
    return p.ended;
}

bool FlashDecoder::atEnd() const
{
    return d->ended;
}

qint64 FlashDecoder::done() const
{
    return d->done;
}

qint64 FlashDecoder::total()
{
    if (d->total < 0)
        d->total = countRecordLines(d->all);
    return d->total;
}

QList<Record> FlashDecoder::takeRecords()
{
    QList<Record> taken;
    taken.swap(d->records);
    return taken;
}

QList<Record> parseFlashReply(const QByteArray &reply, const FlashProgress &progress)
{
    FlashDecoder decoder(reply);
    if (!progress) {
        decoder.step(std::numeric_limits<qint64>::max(), std::numeric_limits<qsizetype>::max());
        return decoder.takeRecords();
    }
    const qint64 total = decoder.total();
    progress(0, total);
    while (!decoder.step(progressStep, std::numeric_limits<qsizetype>::max())) {
        if (decoder.done() < total)
            progress(decoder.done(), total);
    }
    if (total > 0)
        progress(total, total);
    return decoder.takeRecords();
}

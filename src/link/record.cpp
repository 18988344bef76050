#include "link/record.h"

#include "link/linklog.h"
#include "link/packetdate.h"
#include "link/wire.h"

#include <QDebug>

#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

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

// QByteArray::fromHex into a buffer kept from line to line: hex digits are
// paired from the end of the text, other characters skipped, and an odd
// digit left at the start is a byte of its own. Returns where the bytes
// start in `out`.
const uchar *decodeHex(std::string_view text, std::vector<uchar> &out, size_t *size)
{
    out.resize((text.size() + 1) / 2);
    uchar *const end = out.data() + out.size();
    uchar *at = end;
    bool low = true;
    for (size_t i = text.size(); i-- > 0;) {
        const char c = text[i];
        int nibble;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            nibble = c - 'A' + 10;
        else
            continue;
        if (low)
            *--at = uchar(nibble);
        else
            *at |= uchar(nibble << 4);
        low = !low;
    }
    *size = size_t(end - at);
    return at;
}

// Where the decoded records go: their heads, and their contacts' bytes
// written one after the other from `contacts` on.
struct RecordsOut
{
    QVector<RecordHead> heads;
    char *contacts = nullptr;
    qsizetype written = 0;
};

// One record line: its value is the text after the last ':'. Once its value
// is logged the line is not read again, and its contacts are fewer bytes
// than its text: written over text already read, they never overtake it.
void parseRecordLine(std::string_view line, bool atTextStart, RecordLog &log, std::vector<uchar> &hexBytes,
                     RecordsOut &out)
{
    const size_t colon = line.rfind(':');
    const std::string_view value = colon == std::string_view::npos ? line : line.substr(colon + 1);
    if (value.empty())
        return;
    size_t size = 0;
    const uchar *const bytes = decodeHex(value, hexBytes, &size);

    // Decoding only the value gives the same characters as decoding the whole
    // text, except that a byte order mark is dropped at the start of a
    // decode: keep it unless the value is where the text starts.
    const auto valueText = [&] {
        static const char bom[] = "\xEF\xBB\xBF";
        if (!(atTextStart && colon == std::string_view::npos) && value.substr(0, 3) == bom)
            return QChar(QChar::ByteOrderMark) + QString::fromUtf8(value.data() + 3, int(value.size() - 3));
        return QString::fromUtf8(value.data(), int(value.size()));
    };

    log.empty();
    log.quoted("Record: ", value.data(), qsizetype(value.size()), valueText);
    if (size < size_t(headerBytes)) {
        // Without its four header bytes there is no record to speak of.
        log.number("Record skipped, bytes: ", qint64(size));
        return;
    }
    const quint16 seqNumber = le16(bytes);
    const quint16 myTagId = le16(bytes + 2);
    log.number("Seq_Number: ", seqNumber);
    log.number("My_tag_id: ", myTagId);
    const uchar *raw = bytes + headerBytes;
    for (size_t o = headerBytes; o + packetBytes <= size; o += packetBytes) {
        const Packet packet = decodePacket(raw);
        std::memcpy(out.contacts + out.written, &packet, sizeof packet);
        out.written += packetBytes;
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
    out.heads.append(RecordHead{quint32(out.written / packetBytes), seqNumber, myTagId});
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

Record RecordList::at(int i) const
{
    Q_ASSERT(i >= 0 && i < heads.size());
    const RecordHead &head = heads.at(i);
    const quint32 first = i > 0 ? heads.at(i - 1).end : 0;
    return Record{head.seqNumber, head.myTagId, PacketSpan(packetData() + first, int(head.end - first))};
}

void RecordList::reserve(int records, qsizetype packets)
{
    heads.reserve(records);
    contacts.reserve(int(packets * packetBytes));
}

void RecordList::append(quint16 seqNumber, quint16 myTagId, const Packet *packets, int count)
{
    const qsizetype at = packetCount();
    if (count > 0) {
        const Packet *const own = packetData();
        if (packets >= own && packets < own + at) {
            // Its own contacts: growing the array could move them.
            const QVector<Packet> copy(packets, packets + count);
            append(seqNumber, myTagId, copy.constData(), count);
            return;
        }
        contacts.append(reinterpret_cast<const char *>(packets), count * packetBytes);
    }
    heads.append(RecordHead{quint32(at + count), seqNumber, myTagId});
}

void RecordList::append(const RecordList &other)
{
    if (isEmpty()) {
        *this = other;
        return;
    }
    const quint32 offset = quint32(packetCount());
    heads.reserve(heads.size() + other.heads.size());
    for (const RecordHead &head : other.heads)
        heads.append(RecordHead{head.end + offset, head.seqNumber, head.myTagId});
    contacts += other.contacts;
}

void RecordList::clear()
{
    heads.clear();
    contacts.clear();
}

bool RecordList::operator==(const RecordList &other) const
{
    const auto sameBytes = [](const auto &a, const auto &b) {
        return a.size() == b.size() && (a.isEmpty() || std::memcmp(a.constData(), b.constData(),
                                                                   size_t(a.size()) * sizeof(a.at(0))) == 0);
    };
    return sameBytes(heads, other.heads) && sameBytes(contacts, other.contacts);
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
    explicit Parse(QByteArray bytes)
        : reply(std::move(bytes))
    {
        const char *text = reply.constData();
        qsizetype size = reply.size();
        if (const void *nul = std::memchr(text, 0, size_t(size)))
            size = static_cast<const char *>(nul) - text;
        all = std::string_view(text, size_t(size));
    }

    // `all` points into it. Changed only when no one else holds it: then it
    // becomes the contacts.
    QByteArray reply;
    // Markers, separators and hex digits are ASCII and UTF-8 never hides an
    // ASCII byte inside another character, so the bytes are scanned as they
    // are; only a logged value that is not plain ASCII is decoded.
    std::string_view all;
    RecordLog log;
    RecordsOut out;
    bool started = false;
    bool inPlace = false;
    QByteArray ownContacts; // when the reply is shared
    // Kept from line to line so a line costs no allocation.
    std::vector<uchar> hexBytes;
    size_t start = 0; // of the next line
    bool ended = false;
    qint64 done = 0;
    qint64 total = -1;
};

FlashDecoder::FlashDecoder(QByteArray reply)
    : d(std::make_unique<Parse>(std::move(reply)))
{}

FlashDecoder::~FlashDecoder() = default;

bool FlashDecoder::step(qint64 maxLines, qsizetype maxBytes)
{
    Parse &p = *d;
    // Between two steps another message handler may have been put in place.
    p.log.recheckHandler();
    if (!p.started) {
        // Counted before any text is written over.
        p.out.heads.reserve(int(total()));
        p.inPlace = p.reply.isDetached() && p.reply.capacity() >= p.reply.size() && !p.all.empty();
        if (p.inPlace) {
            p.out.contacts = p.reply.data();
            Q_ASSERT(p.out.contacts == p.all.data());
        } else {
            // A contact takes 18 hex digits of the text: room for half the
            // text is enough (and pages never written cost nothing).
            p.ownContacts.resize(int(p.all.size() / 2));
            p.out.contacts = p.ownContacts.data();
        }
        p.started = true;
    }
    const size_t from = p.start;
    qint64 lines = 0;
    while (!p.ended) {
        if (lines > 0 && (lines >= maxLines || p.start - from >= size_t(maxBytes)))
            break;
        const size_t end = p.all.find("\r\n", p.start);
        const std::string_view line =
            p.all.substr(p.start, end == std::string_view::npos ? end : end - p.start);
        if (line.find(Wire::recordMarker) != std::string_view::npos) {
            parseRecordLine(line, p.start == 0, p.log, p.hexBytes, p.out);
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

RecordList FlashDecoder::takeRecords()
{
    Parse &p = *d;
    Q_ASSERT(p.ended || !p.started);
    QByteArray &contacts = p.inPlace ? p.reply : p.ownContacts;
    // Shrinking gives the rest back without moving what is kept.
    contacts.resize(int(p.out.written));
    contacts.squeeze();
    RecordList taken(std::move(p.out.heads), std::move(contacts));
    p.out = RecordsOut();
    p.all = std::string_view();
    p.inPlace = false;
    p.ended = true;
    return taken;
}

RecordList parseFlashReply(QByteArray reply, const FlashProgress &progress)
{
    FlashDecoder decoder(std::move(reply));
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

#include "link/record.h"

#include "link/wire.h"

#include <QDebug>
#include <QLocale>

#include <cstring>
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

QString dateText(const Packet &packet, const QLocale &locale)
{
    const QDateTime when = packetDateTime(packet);
    if (!when.isValid())
        return QString();
    return locale.toString(when, QStringLiteral("yyyy-MM-dd hh:mm"));
}

void logPacket(const Packet &packet, const uchar *raw, const QLocale &locale)
{
    qDebug();
    qDebug() << "Packet: "
             << QByteArray::fromRawData(reinterpret_cast<const char *>(raw), packetBytes).toHex();
    qDebug() << "RF_tag_id: " << packet.rfTagId;
    qDebug() << "Contact_duration: " << packet.contactDuration;
    qDebug() << "Timestamp_1: " << packet.timestamp1;
    qDebug() << "Minute: " << packetMinute(packet);
    qDebug() << "Hour: " << packetHour(packet);
    qDebug() << "Day: " << packetDay(packet);
    qDebug() << "Year: " << packet.year;
    qDebug() << "Month: " << int(packet.month);
    qDebug() << "Date: " << dateText(packet, locale);
}

// One record line: its value is the text after the last ':'.
void parseRecordLine(std::string_view line, bool atTextStart, const QLocale &locale, QList<Record> *records)
{
    const size_t colon = line.rfind(':');
    const std::string_view value = colon == std::string_view::npos ? line : line.substr(colon + 1);
    if (value.empty())
        return;
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromRawData(value.data(), int(value.size())));
    // Decoding only the value gives the same characters as decoding the
    // whole text, except that a byte order mark is dropped at the start of a
    // decode: keep it unless the value is where the text starts.
    static const char bom[] = "\xEF\xBB\xBF";
    QString valueText;
    if (!(atTextStart && colon == std::string_view::npos) && value.substr(0, 3) == bom)
        valueText = QChar(QChar::ByteOrderMark) + QString::fromUtf8(value.data() + 3, int(value.size() - 3));
    else
        valueText = QString::fromUtf8(value.data(), int(value.size()));

    Record record;
    if (!decodeRecord(bytes, &record)) {
        // Without its four header bytes there is no record to speak of.
        qDebug();
        qDebug() << "Record: " << valueText;
        qDebug() << "Record skipped, bytes: " << bytes.size();
        return;
    }
    qDebug();
    qDebug() << "Record: " << valueText;
    qDebug() << "Seq_Number: " << record.seqNumber;
    qDebug() << "My_tag_id: " << record.myTagId;
    const auto *raw = reinterpret_cast<const uchar *>(bytes.constData());
    for (int i = 0; i < record.packets.size(); ++i)
        logPacket(record.packets.at(i), raw + headerBytes + i * packetBytes, locale);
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
    // are; only the logged value is decoded.
    const std::string_view all(text, size_t(size));
    const QLocale locale = QLocale::system();
    QList<Record> records;
    size_t start = 0;
    for (;;) {
        const size_t end = all.find("\r\n", start);
        const std::string_view line = all.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.find(Wire::recordMarker) != std::string_view::npos)
            parseRecordLine(line, start == 0, locale, &records);
        if (end == std::string_view::npos)
            break;
        start = end + 2;
    }
    return records;
}

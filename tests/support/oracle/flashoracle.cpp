/*
 * Turns the text of a READFLASH reply into records and compares records field by field. parse cuts
 * the reply at its first NUL, takes the hex from each line holding "Record" and hands the decoded
 * bytes to record, which appends one entry to the list or refuses. A refused line is skipped and
 * the next one is tried. No state is kept between calls, and logging leaves the result unchanged.
 */
#include "flashoracle.h"

#include <QDebug>
#include <QLocale>
#include <QRegExp>

namespace {

QString textUpToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

quint16 le16(const QByteArray &b, int at)
{
    // Low byte first: bytes 34 12 give 0x1234. Without the uchar casts a byte from 0x80 up could
    // be sign-extended and spoil the high half.
    return quint16(uchar(b.at(at)) | (uchar(b.at(at + 1)) << 8));
}

void logRecord(const QByteArray &bytes, const Record &record)
{
    qDebug() << "Seq_Number: " << record.seqNumber;
    qDebug() << "My_tag_id: " << record.myTagId;
    for (int k = 0; k < record.packets.size(); ++k) {
        const Packet &p = record.packets.at(k);
        // Minute in bits 0-5, hour in bits 6-10, day in bits 11-15: 0x7B9E (31646) is day 15,
        // 14:30.
        const int minute = p.timestamp1 & 0x3F, hour = (p.timestamp1 >> 6) & 0x1F, day = p.timestamp1 >> 11;
        const QDateTime when(QDate(p.year, p.month, day), QTime(hour, minute, 0, 0), Qt::LocalTime);
        qDebug();
        qDebug() << "Packet: " << bytes.mid(4 + 9 * k, 9).toHex();
        qDebug() << "RF_tag_id: " << p.rfTagId;
        qDebug() << "Contact_duration: " << p.contactDuration;
        qDebug() << "Timestamp_1: " << p.timestamp1;
        qDebug() << "Minute: " << minute;
        qDebug() << "Hour: " << hour;
        qDebug() << "Day: " << day;
        qDebug() << "Year: " << p.year;
        qDebug() << "Month: " << p.month;
        // Fields that form no real date or time, such as month 13 or hour 25, log an empty string.
        qDebug() << "Date: "
                 << (when.isValid() ? QLocale::system().toString(when, QStringLiteral("yyyy-MM-dd hh:mm"))
                                    : QString());
    }
}

} // namespace

namespace FlashOracle {

bool complete(const QByteArray &reply)
{
    // Exactly one whitespace character must stand between OK and the end of the text: "OK\n"
    // matches, a bare "OK" does not.
    return QRegExp(QStringLiteral("OK\\s$")).indexIn(textUpToNul(reply)) != -1;
}

bool record(const QByteArray &bytes, RecordList *records)
{
    if (bytes.size() < 4)
        return false;
    QVector<Packet> packets;
    // Nine bytes a packet after the four of the header; a shorter tail is ignored. With 24 bytes,
    // packets start at 4 and 13 and the last two bytes are left over.
    for (int o = 4; o + 9 <= bytes.size(); o += 9) {
        Packet p;
        p.rfTagId = le16(bytes, o);
        p.contactDuration = le16(bytes, o + 2);
        p.timestamp1 = le16(bytes, o + 4);
        p.year = le16(bytes, o + 6);
        p.month = quint8(bytes.at(o + 8));
        packets.append(p);
    }
    records->append(le16(bytes, 0), le16(bytes, 2), packets);
    return true;
}

RecordList parse(const QByteArray &reply, Log log)
{
    RecordList records;
    for (const QString &line : textUpToNul(reply).split(QStringLiteral("\r\n"))) {
        if (!line.contains(QLatin1String("Record")))
            continue;
        // A line without a colon comes back whole from split. Spaces around the digits do no harm,
        // since fromHex skips characters that are not hex.
        const QString value = line.split(QLatin1Char(':')).last();
        if (value.isEmpty())
            continue;
        const QByteArray bytes = QByteArray::fromHex(value.toUtf8());
        if (log == Log::Lines) {
            qDebug();
            qDebug() << "Record: " << value;
        }
        if (!FlashOracle::record(bytes, &records)) {
            if (log == Log::Lines)
                qDebug() << "Record skipped, bytes: " << bytes.size();
            continue;
        }
        if (log == Log::Lines)
            logRecord(bytes, records.last());
    }
    return records;
}

bool sameRecord(const Record &a, const Record &b)
{
    // The packet counts must agree before the loop, which indexes both lists with the same k.
    if (a.seqNumber != b.seqNumber || a.myTagId != b.myTagId || a.packets.size() != b.packets.size())
        return false;
    for (int k = 0; k < a.packets.size(); ++k) {
        const Packet &p = a.packets[k];
        const Packet &q = b.packets[k];
        if (p.rfTagId != q.rfTagId || p.contactDuration != q.contactDuration ||
            p.timestamp1 != q.timestamp1 || p.year != q.year || p.month != q.month)
            return false;
    }
    return true;
}

bool sameRecords(const RecordList &a, const RecordList &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!sameRecord(a[i], b[i]))
            return false;
    }
    return true;
}

} // namespace FlashOracle

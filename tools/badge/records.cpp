/*
 * Makes, reads, writes and encodes the contact records that the simulated badge serves. Records
 * come either from generate(), which derives them from a seed, or from load(), which reads JSON;
 * save() writes the form that load() reads. A record is either a set of fields or raw bytes, and
 * non-empty raw bytes take precedence everywhere. replyLines() turns the list into the text of the
 * badge's answer, using bytes() for the binary layout of each record.
 */
#include "records.h"

#include "link/wire.h"

#include <QDate>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <random>

namespace {

// Low byte first: 42 (0x002A) is appended as 2A 00.
void appendLe16(QByteArray *out, quint16 v)
{
    out->append(char(v & 0xFF));
    out->append(char(v >> 8));
}

// A missing member counts as 0 and succeeds, whereas null, a string or a fraction is an error. On
// failure *value is left as it was.
bool readUInt(const QJsonObject &o, const char *name, quint32 max, quint32 *value, QString *error)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined()) {
        *value = 0;
        return true;
    }
    const double d = v.toDouble(-1);
    // The order of the tests matters: the range is checked first, so the cast to quint32 only ever
    // sees a value that fits. 1.5 fails the last test because the cast gives 1.
    if (!v.isDouble() || d < 0 || d > max || d != double(quint32(d))) {
        *error =
            QStringLiteral("\"%1\" must be a whole number from 0 to %2").arg(QLatin1String(name)).arg(max);
        return false;
    }
    *value = quint32(d);
    return true;
}

} // namespace

QByteArray BadgeRecord::bytes() const
{
    // Raw bytes go out unchanged, so a file can describe records that the fields below could not
    // express.
    if (!rawBytes.isEmpty())
        return rawBytes;
    QByteArray out;
    // Four bytes of header, then nine for each packet: four 16-bit values and one byte for the
    // month. A record with two packets takes 22 bytes, and no packet count is stored.
    appendLe16(&out, seq);
    appendLe16(&out, myTag);
    for (const BadgePacket &p : packets) {
        appendLe16(&out, p.rfTag);
        appendLe16(&out, p.duration);
        appendLe16(&out, p.timestamp1);
        appendLe16(&out, p.year);
        out.append(char(p.month));
    }
    return out;
}

quint16 BadgeRecords::packTimestamp(int day, int hour, int minute)
{
    // Minute in bits 0 to 5, hour in bits 6 to 10, day in bits 11 to 15. Day 10 at 20:46 gives
    // 20480 + 1280 + 46 = 21806, or 0x552E. Larger values are masked, not refused, so hour 32
    // would become 0.
    return quint16((minute & 0x3F) | ((hour & 0x1F) << 6) | ((day & 0x1F) << 11));
}

QList<BadgeRecord> BadgeRecords::generate(int count, quint32 seed, quint16 myTag)
{
    // mt19937 output is the same on every platform; the distributions of the
    // standard library are not, so the arithmetic below is our own.
    std::mt19937 rng(seed);
    // Gives 0 to n - 1; n must not be 0. Each call advances the generator, so adding, removing or
    // reordering calls changes all the records that a given seed yields from there on.
    auto below = [&rng](quint32 n) { return quint32(rng() % n); };

    QList<quint16> colleagues;
    // Six to twelve different tags from 0x0100 to 0x0FFF. The badge's own tag is left out so that
    // it never meets itself.
    const int people = 6 + int(below(7));
    while (colleagues.size() < people) {
        const quint16 tag = quint16(0x0100 + below(0x0F00));
        if (tag != myTag && !colleagues.contains(tag))
            colleagues.append(tag);
    }

    // Working days from the first Monday of 2026, contacts between 08:00
    // and 18:00, time running on from record to record.
    QDate date(2026, 1, 5);
    int minuteOfDay = 8 * 60 + int(below(30));
    QList<BadgeRecord> records;
    for (int i = 0; i < count; ++i) {
        BadgeRecord record;
        // Counts from 1 and wraps at 16 bits, so the 65536th record gets 0.
        record.seq = quint16(i + 1);
        record.myTag = myTag;
        const int packets = 1 + int(below(6));
        for (int k = 0; k < packets; ++k) {
            // Contacts start 3 to 42 minutes apart, whatever their duration.
            minuteOfDay += 3 + int(below(40));
            // Checked for each packet, so a record can begin on one day and end on the next
            // working day.
            if (minuteOfDay >= 18 * 60) {
                do
                    date = date.addDays(1);
                while (date.dayOfWeek() > 5);
                minuteOfDay = 8 * 60 + int(below(30));
            }
            BadgePacket p;
            p.rfTag = colleagues.at(int(below(quint32(colleagues.size()))));
            // Mostly a few minutes, now and then a long meeting.
            p.duration = quint16(below(8) == 0 ? 60 + below(180) : 1 + below(20));
            p.timestamp1 = packTimestamp(date.day(), minuteOfDay / 60, minuteOfDay % 60);
            p.year = quint16(date.year());
            p.month = quint8(date.month());
            record.packets.append(p);
        }
        records.append(record);
    }
    return records;
}

bool BadgeRecords::load(const QString &path, QList<BadgeRecord> *records, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (doc.isNull()) {
        *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
        return false;
    }
    // Accepts both a bare array and an object with a "records" array, which is the form save()
    // writes.
    const QJsonArray list =
        doc.isArray() ? doc.array() : doc.object().value(QLatin1String("records")).toArray();
    records->clear();
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject o = list.at(i).toObject();
        QString why;
        BadgeRecord record;
        if (o.contains(QLatin1String("hex"))) {
            // fromHex() skips characters that are not hex digits, so bytes may be grouped with
            // blanks as in "0700 2A00".
            record.rawBytes = QByteArray::fromHex(o.value(QLatin1String("hex")).toString().toLatin1());
            // Refused because an empty rawBytes means "use the fields" to bytes() and save(), so
            // the record would turn into one made of zeros.
            if (record.rawBytes.isEmpty()) {
                *error = QStringLiteral("%1: record %2: empty \"hex\"").arg(path).arg(i);
                return false;
            }
            records->append(record);
            continue;
        }
        quint32 seq = 0, myTag = 0;
        bool ok = readUInt(o, "seq", 0xFFFF, &seq, &why) && readUInt(o, "myTag", 0xFFFF, &myTag, &why);
        record.seq = quint16(seq);
        record.myTag = quint16(myTag);
        const QJsonArray packets = o.value(QLatin1String("packets")).toArray();
        // Stops at the first bad packet, so that why still describes that one when the error is
        // put together below.
        for (int k = 0; ok && k < packets.size(); ++k) {
            const QJsonObject po = packets.at(k).toObject();
            quint32 rfTag = 0, duration = 0, year = 0, month = 0, ts = 0, day = 0, hour = 0, minute = 0;
            // The limits for day, hour and minute are the widths of their bit fields, not calendar
            // limits: hour 27 is accepted, so a file can describe odd times on purpose.
            ok = readUInt(po, "rfTag", 0xFFFF, &rfTag, &why) &&
                 readUInt(po, "duration", 0xFFFF, &duration, &why) &&
                 readUInt(po, "year", 0xFFFF, &year, &why) && readUInt(po, "month", 0xFF, &month, &why) &&
                 readUInt(po, "timestamp1", 0xFFFF, &ts, &why) && readUInt(po, "day", 31, &day, &why) &&
                 readUInt(po, "hour", 31, &hour, &why) && readUInt(po, "minute", 63, &minute, &why);
            BadgePacket p;
            p.rfTag = quint16(rfTag);
            p.duration = quint16(duration);
            p.year = quint16(year);
            p.month = quint8(month);
            // A given "timestamp1" wins over day, hour and minute, even when it is 0; hence the
            // test for its presence and not for its value.
            p.timestamp1 = po.contains(QLatin1String("timestamp1"))
                               ? quint16(ts)
                               : packTimestamp(int(day), int(hour), int(minute));
            record.packets.append(p);
        }
        if (!ok) {
            *error = QStringLiteral("%1: record %2: %3").arg(path).arg(i).arg(why);
            return false;
        }
        records->append(record);
    }
    return true;
}

bool BadgeRecords::save(const QString &path, const QList<BadgeRecord> &records, QString *error)
{
    QJsonArray list;
    for (const BadgeRecord &r : records) {
        QJsonObject o;
        // Raw records must be written back as hex, because their fields were never filled in.
        if (!r.rawBytes.isEmpty()) {
            o.insert(QStringLiteral("hex"), QString::fromLatin1(r.rawBytes.toHex()));
            list.append(o);
            continue;
        }
        o.insert(QStringLiteral("seq"), r.seq);
        o.insert(QStringLiteral("myTag"), r.myTag);
        QJsonArray packets;
        for (const BadgePacket &p : r.packets) {
            QJsonObject po;
            po.insert(QStringLiteral("rfTag"), p.rfTag);
            po.insert(QStringLiteral("duration"), p.duration);
            po.insert(QStringLiteral("year"), p.year);
            po.insert(QStringLiteral("month"), p.month);
            // The time is written in its parts and not as "timestamp1"; load() packs them again
            // with packTimestamp().
            po.insert(QStringLiteral("day"), p.day());
            po.insert(QStringLiteral("hour"), p.hour());
            po.insert(QStringLiteral("minute"), p.minute());
            packets.append(po);
        }
        o.insert(QStringLiteral("packets"), packets);
        list.append(o);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("records"), list}}).toJson());
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QByteArray BadgeRecords::replyLines(const QList<BadgeRecord> &records)
{
    QByteArray out;
    for (int i = 0; i < records.size(); ++i)
        out += Wire::recordMarker + (' ' + QByteArray::number(i)) + ": " +
               records.at(i).bytes().toHex().toUpper() + "\r\n";
    return out;
}

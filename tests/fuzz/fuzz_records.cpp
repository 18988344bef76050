// READFLASH reply parsing on arbitrary bytes, against a reading of the reply
// as text: the bytes up to the first NUL decoded as UTF-8, split at CR LF,
// every line holding "Record" a record whose value (after the last ':') is
// hexadecimal, its fields little-endian. Then a round trip: the fuzzer's
// chunks as record bytes, encoded by the virtual badge's own (independent)
// record lines, must come back field for field.

#include "fuzzsupport.h"

#include "link/record.h"
#include "records.h"

#include <QString>
#include <QStringList>

namespace {

quint16 le16(const QByteArray &b, int at)
{
    return quint16(uchar(b.at(at)) | (uchar(b.at(at + 1)) << 8));
}

// A record from its bytes; false below the four header bytes.
bool referenceRecord(const QByteArray &bytes, Record *record)
{
    if (bytes.size() < 4)
        return false;
    record->seqNumber = le16(bytes, 0);
    record->myTagId = le16(bytes, 2);
    for (int k = 0; 13 + 9 * k <= bytes.size(); ++k) {
        const int o = 4 + 9 * k;
        Packet p;
        p.rfTagId = le16(bytes, o);
        p.contactDuration = le16(bytes, o + 2);
        p.timestamp1 = le16(bytes, o + 4);
        p.year = le16(bytes, o + 6);
        p.month = quint8(bytes.at(o + 8));
        record->packets.append(p);
    }
    return true;
}

QList<Record> referenceParse(const QByteArray &reply)
{
    const int nul = reply.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? reply : reply.left(nul));
    QList<Record> records;
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        if (!line.contains(QLatin1String("Record")))
            continue;
        const QString value = line.split(QLatin1Char(':')).last();
        if (value.isEmpty())
            continue;
        Record record;
        if (referenceRecord(QByteArray::fromHex(value.toUtf8()), &record))
            records.append(record);
    }
    return records;
}

bool same(const Record &a, const Record &b)
{
    if (a.seqNumber != b.seqNumber || a.myTagId != b.myTagId || a.packets.size() != b.packets.size())
        return false;
    for (int i = 0; i < a.packets.size(); ++i) {
        const Packet &p = a.packets.at(i);
        const Packet &q = b.packets.at(i);
        if (p.rfTagId != q.rfTagId || p.contactDuration != q.contactDuration ||
            p.timestamp1 != q.timestamp1 || p.year != q.year || p.month != q.month)
            return false;
    }
    return true;
}

void compare(const QList<Record> &got, const QList<Record> &want, const char *what, const QByteArray &input)
{
    if (got.size() != want.size())
        Fuzz::fail(what, "record count " + QByteArray::number(got.size()) + " instead of " +
                             QByteArray::number(want.size()) + " for " + input);
    for (int i = 0; i < got.size(); ++i) {
        if (!same(got.at(i), want.at(i)))
            Fuzz::fail(what, "record " + QByteArray::number(i) + " differs for " + input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::init();

    const QByteArray reply(reinterpret_cast<const char *>(data), int(size));
    compare(parseFlashReply(reply), referenceParse(reply), "parseFlashReply differs from the text reading",
            reply);

    QList<BadgeRecord> sent;
    QList<Record> want;
    for (const QByteArray &bytes : Fuzz::chunks(data, size)) {
        if (bytes.isEmpty())
            continue; // the badge would encode its fields instead
        BadgeRecord r;
        r.rawBytes = bytes;
        sent.append(r);
        Record record;
        if (referenceRecord(bytes, &record))
            want.append(record);
    }
    const QByteArray lines = BadgeRecords::replyLines(sent) + "OK\n";
    compare(parseFlashReply(lines), want, "badge record lines do not round-trip", lines);
    return 0;
}

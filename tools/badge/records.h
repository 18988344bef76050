#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

// The badge's flash records, kept independently of the tool's own types so
// that a mistake in the tool's decoding cannot hide here.
struct BadgePacket
{
    quint16 rfTag = 0;
    quint16 duration = 0;
    quint16 timestamp1 = 0; // minute | hour << 6 | day << 11
    quint16 year = 0;
    quint8 month = 0;

    int minute() const { return timestamp1 & 0x3F; }
    int hour() const { return (timestamp1 >> 6) & 0x1F; }
    int day() const { return timestamp1 >> 11; }
};

struct BadgeRecord
{
    quint16 seq = 0;
    quint16 myTag = 0;
    QList<BadgePacket> packets;
    // When set, the record line carries these bytes instead of the fields
    // (lets a test send malformed or odd-length records).
    QByteArray rawBytes;

    QByteArray bytes() const;
};

namespace BadgeRecords {

quint16 packTimestamp(int day, int hour, int minute);

// Realistic records of one badge: a handful of colleagues' tags, contacts of
// a few minutes spread over working days of 2026, several per record.
QList<BadgeRecord> generate(int count, quint32 seed, quint16 myTag);

// {"records": [{"seq": 1, "myTag": 42, "packets": [{"rfTag": 21,
//   "duration": 10, "year": 2021, "month": 4, "day": 10, "hour": 20,
//   "minute": 46}]}, {"hex": "0700..."}]}; a packet may give "timestamp1"
// instead of day, hour and minute.
bool load(const QString &path, QList<BadgeRecord> *records, QString *error);
bool save(const QString &path, const QList<BadgeRecord> &records, QString *error);

// "Record <n>: <HEX>\r\n" for every record.
QByteArray replyLines(const QList<BadgeRecord> &records);

} // namespace BadgeRecords

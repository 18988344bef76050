#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <memory>

// One contact with another badge: exactly its nine bytes on the wire.
#pragma pack(push, 1)
struct Packet
{
    quint16 rfTagId = 0;
    quint16 contactDuration = 0;
    quint16 timestamp1 = 0; // bits 0-5 minute, 6-10 hour, 11-15 day
    quint16 year = 0;
    quint8 month = 0;
};
#pragma pack(pop)
static_assert(sizeof(Packet) == 9, "a packet is nine bytes on the wire");
// All zero by default and copied as bytes: containers move packets in blocks.
Q_DECLARE_TYPEINFO(Packet, Q_PRIMITIVE_TYPE);

// One flash record: the badge's sequence number, its own tag and its contacts.
// The contacts lie in one block, nine bytes each: a download holds hundreds
// of thousands of them.
struct Record
{
    quint16 seqNumber = 0;
    quint16 myTagId = 0;
    QVector<Packet> packets;
};

// Known to the meta-type system so spies and queued connections can carry
// them; the link itself delivers readFlashDone directly.
Q_DECLARE_METATYPE(Packet)
Q_DECLARE_METATYPE(Record)

inline int packetMinute(const Packet &p)
{
    return p.timestamp1 & 0x3F;
}
inline int packetHour(const Packet &p)
{
    return (p.timestamp1 >> 6) & 0x1F;
}
inline int packetDay(const Packet &p)
{
    return p.timestamp1 >> 11;
}

// The contact's local date-time; invalid when the date is not a calendar
// date, time 00:00 when the date is valid but the hour or minute is not.
QDateTime packetDateTime(const Packet &p);

// Decodes one record line's bytes (after hex decoding). Returns false when
// fewer than the four header bytes are present.
bool decodeRecord(const QByteArray &bytes, Record *record);

// Told now and then while a reply is decoded: the record lines done so far
// and all of them (the last call has done == total).
using FlashProgress = std::function<void(qint64 done, qint64 total)>;

// Turns a complete READFLASH reply into its records and logs every field:
// the text (up to the first NUL) is split at CR LF, each line holding
// "Record" is one record whose value, the text after its last ':', is hex.
// A value that decodes to fewer than four bytes is logged and skipped.
QList<Record> parseFlashReply(const QByteArray &reply, const FlashProgress &progress = {});

// parseFlashReply a slice at a time: the same records and the same log lines
// in the same order, however the work is cut, so that whoever waits for a
// large reply can be told how far it got in between.
class FlashDecoder
{
public:
    explicit FlashDecoder(const QByteArray &reply);
    ~FlashDecoder();
    FlashDecoder(const FlashDecoder &) = delete;
    FlashDecoder &operator=(const FlashDecoder &) = delete;

    // Decodes record lines until `maxLines` of them or `maxBytes` of the
    // text are done (at least one line); true once the text has ended.
    bool step(qint64 maxLines, qsizetype maxBytes);
    bool atEnd() const;
    // Record lines decoded so far, and in the whole reply (counted at the
    // first call).
    qint64 done() const;
    qint64 total();
    QList<Record> takeRecords();

private:
    struct Parse;
    std::unique_ptr<Parse> d;
};

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>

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

// A record's contacts where its list keeps them: valid as long as that list
// (or a copy of it) is neither changed nor destroyed.
class PacketSpan
{
public:
    PacketSpan() = default;
    PacketSpan(const Packet *first, int count)
        : first(first)
        , count(count)
    {}

    const Packet *begin() const { return first; }
    const Packet *end() const { return first + count; }
    int size() const { return count; }
    bool isEmpty() const { return count == 0; }
    const Packet &at(int i) const
    {
        Q_ASSERT(i >= 0 && i < count);
        return first[i];
    }
    const Packet &operator[](int i) const { return at(i); }

private:
    const Packet *first = nullptr;
    int count = 0;
};

// One flash record as its list hands it out: the badge's sequence number,
// its own tag and its contacts.
struct Record
{
    quint16 seqNumber = 0;
    quint16 myTagId = 0;
    PacketSpan packets;
};

// A record in its list: its contacts are those after the previous record's.
struct RecordHead
{
    quint32 end; // one past its last contact in the list's array
    quint16 seqNumber;
    quint16 myTagId;
};
Q_DECLARE_TYPEINFO(RecordHead, Q_PRIMITIVE_TYPE);

// The records of a download. A download holds hundreds of thousands of
// contacts, so they all lie in one array, nine bytes each, and each record
// is eight bytes beside it: where its contacts end, its sequence number and
// tag. A value type, implicitly shared like Qt's containers.
class RecordList
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Record;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Record;

        const_iterator(const RecordList *list, int i)
            : list(list)
            , i(i)
        {}
        Record operator*() const { return list->at(i); }
        const_iterator &operator++()
        {
            ++i;
            return *this;
        }
        bool operator==(const const_iterator &o) const { return i == o.i && list == o.list; }
        bool operator!=(const const_iterator &o) const { return !(*this == o); }

    private:
        const RecordList *list;
        int i;
    };

    RecordList() = default;

    int size() const { return heads.size(); }
    int count() const { return heads.size(); }
    bool isEmpty() const { return heads.isEmpty(); }
    Record at(int i) const;
    Record operator[](int i) const { return at(i); }
    Record first() const { return at(0); }
    Record last() const { return at(size() - 1); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    // Every contact of every record, in order.
    const Packet *packetData() const { return reinterpret_cast<const Packet *>(contacts.constData()); }
    qsizetype packetCount() const { return contacts.size() / qsizetype(sizeof(Packet)); }

    // Room for this many records and contacts, so that filling the list up
    // to there never moves what it holds.
    void reserve(int records, qsizetype packets);
    void append(quint16 seqNumber, quint16 myTagId, const Packet *packets, int count);
    void append(quint16 seqNumber, quint16 myTagId, const QVector<Packet> &packets = {})
    {
        append(seqNumber, myTagId, packets.constData(), packets.size());
    }
    void append(quint16 seqNumber, quint16 myTagId, std::initializer_list<Packet> packets)
    {
        append(seqNumber, myTagId, packets.begin(), int(packets.size()));
    }
    void append(const Record &record)
    {
        append(record.seqNumber, record.myTagId, record.packets.begin(), record.packets.size());
    }
    void append(const RecordList &other);
    RecordList &operator+=(const RecordList &other)
    {
        append(other);
        return *this;
    }
    RecordList &operator<<(const Record &record)
    {
        append(record);
        return *this;
    }
    void clear();

    // The same records with the same contacts, byte for byte.
    bool operator==(const RecordList &other) const;
    bool operator!=(const RecordList &other) const { return !(*this == other); }

private:
    friend class FlashDecoder;
    RecordList(QVector<RecordHead> heads, QByteArray contacts)
        : heads(std::move(heads))
        , contacts(std::move(contacts))
    {}

    QVector<RecordHead> heads;
    // The packets' bytes: a Packet is its nine bytes, with no alignment.
    QByteArray contacts;
};

// Known to the meta-type system so spies and queued connections can carry
// them; the link itself delivers readFlashDone directly.
Q_DECLARE_METATYPE(Packet)
Q_DECLARE_METATYPE(RecordList)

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

// Told now and then while a reply is decoded: the record lines done so far
// and all of them (the last call has done == total).
using FlashProgress = std::function<void(qint64 done, qint64 total)>;

// Turns a complete READFLASH reply into its records and logs every field:
// the text (up to the first NUL) is split at CR LF, each line holding
// "Record" is one record whose value, the text after its last ':', is hex.
// A value that decodes to fewer than four bytes is logged and skipped.
RecordList parseFlashReply(QByteArray reply, const FlashProgress &progress = {});

// parseFlashReply a slice at a time: the same records and the same log lines
// in the same order, however the work is cut, so that whoever waits for a
// large reply can be told how far it got in between.
// A reply handed over whole (no other copy of it left) becomes the records'
// contacts array: each line's contacts are written over text already read,
// so a download never holds its reply and its contacts side by side.
class FlashDecoder
{
public:
    explicit FlashDecoder(QByteArray reply);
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
    // The records, once the text has ended.
    RecordList takeRecords();

private:
    struct Parse;
    std::unique_ptr<Parse> d;
};

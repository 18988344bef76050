// The records of a download in one contacts array: each record sees its own
// contacts, copies share until one of them changes, and views stay where
// their list put them.
#include "link/record.h"

#include <QTest>

#include <vector>

// Records described as (sequence number, contact count).
using Shape = QList<QPair<int, int>>;

namespace {

Packet contact(quint16 rfTagId)
{
    Packet p;
    p.rfTagId = rfTagId;
    p.contactDuration = quint16(rfTagId + 1);
    p.timestamp1 = quint16((10 << 11) | (20 << 6) | 46);
    p.year = 2021;
    p.month = 4;
    return p;
}

// Its contacts' tags numbered on from `firstTag`, its own tag 100 + seq.
RecordList listOf(const Shape &records, int firstTag = 1)
{
    RecordList list;
    int tag = firstTag;
    for (const auto &[seq, count] : records) {
        QVector<Packet> packets;
        for (int k = 0; k < count; ++k)
            packets << contact(quint16(tag++));
        list.append(quint16(seq), quint16(100 + seq), packets);
    }
    return list;
}

QString describe(const RecordList &list)
{
    QStringList parts;
    for (const Record &record : list) {
        QStringList tags;
        for (const Packet &p : record.packets)
            tags << QString::number(p.rfTagId);
        parts << QStringLiteral("%1/%2:%3")
                     .arg(record.seqNumber)
                     .arg(record.myTagId)
                     .arg(tags.join(QLatin1Char(',')));
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestRecordList : public QObject
{
    Q_OBJECT

private slots:
    void eachRecordItsOwnContacts_data()
    {
        QTest::addColumn<Shape>("records");
        QTest::addColumn<QString>("described");
        QTest::newRow("none") << Shape{} << QString();
        QTest::newRow("one without contacts") << Shape{{7, 0}} << QStringLiteral("7/107:");
        QTest::newRow("empty first, between and last")
            << Shape{{1, 0}, {2, 2}, {3, 0}, {4, 1}, {5, 0}}
            << QStringLiteral("1/101: 2/102:1,2 3/103: 4/104:3 5/105:");
    }

    void eachRecordItsOwnContacts()
    {
        QFETCH(Shape, records);
        QFETCH(QString, described);
        const RecordList list = listOf(records);
        QCOMPARE(describe(list), described);
        QCOMPARE(list.size(), records.size());
        int contacts = 0;
        for (int i = 0; i < list.size(); ++i) {
            QCOMPARE(list.at(i).packets.size(), records.at(i).second);
            QCOMPARE(list.at(i).packets.isEmpty(), records.at(i).second == 0);
            contacts += records.at(i).second;
        }
        QCOMPARE(list.packetCount(), qsizetype(contacts));
    }

    // Lists joined, and records taken one by one from others (their own
    // included), keep every record's contacts apart.
    void joinedAndCopiedRecords()
    {
        RecordList joined = listOf({{1, 2}, {2, 0}});
        joined += listOf({{3, 1}, {4, 3}}, 10);
        QCOMPARE(describe(joined), QStringLiteral("1/101:1,2 2/102: 3/103:10 4/104:11,12,13"));

        RecordList empty;
        empty += joined;
        QCOMPARE(empty, joined);

        // Its own records, each appended while the array grows under it.
        RecordList self = listOf({{1, 3}, {2, 0}});
        for (int i = 0; i < 6; ++i)
            self.append(self.at(i));
        QCOMPARE(
            describe(self),
            QStringLiteral("1/101:1,2,3 2/102: 1/101:1,2,3 2/102: 1/101:1,2,3 2/102: 1/101:1,2,3 2/102:"));
    }

    // A copy is the same list until one of the two changes; a record seen
    // through one stays as it was while the other grows.
    void copiesShareUntilChanged()
    {
        RecordList original = listOf({{1, 2}});
        const RecordList copy = original;
        const Record seen = copy.at(0);
        QCOMPARE(copy.packetData(), original.packetData());

        for (int i = 0; i < 1000; ++i)
            original.append(quint16(i), 5, {contact(quint16(i))});
        QCOMPARE(copy.size(), 1);
        QCOMPARE(describe(copy), QStringLiteral("1/101:1,2"));
        QCOMPARE(quint16(seen.packets.at(1).rfTagId), quint16(2));
        QCOMPARE(original.size(), 1001);
        QCOMPARE(quint16(original.at(0).packets.at(1).rfTagId), quint16(2));
        QVERIFY(original != copy);

        original.clear();
        QVERIFY(original.isEmpty());
        QCOMPARE(original.packetCount(), qsizetype(0));
        QCOMPARE(describe(copy), QStringLiteral("1/101:1,2"));
    }

    // Filled up to the room reserved, the contacts never move: the decoding
    // relies on it to keep a download's peak memory down.
    void reservedRoomDoesNotMove()
    {
        RecordList list;
        list.reserve(100, 1000);
        list.append(0, 1, {contact(1)});
        const Packet *const at = list.packetData();
        std::vector<Packet> ten(10, contact(2));
        for (int i = 1; i < 100; ++i)
            list.append(quint16(i), 1, ten.data(), int(ten.size()));
        QCOMPARE(list.packetData(), at);
        QCOMPARE(list.packetCount(), qsizetype(991));
    }

    void equality_data()
    {
        QTest::addColumn<RecordList>("a");
        QTest::addColumn<RecordList>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << listOf({{1, 2}, {2, 0}}) << listOf({{1, 2}, {2, 0}}) << true;
        QTest::newRow("contact moved to the next record")
            << listOf({{1, 2}, {2, 0}}) << listOf({{1, 1}, {2, 1}}) << false;
        QTest::newRow("other contacts") << listOf({{1, 2}}) << listOf({{1, 2}}, 5) << false;
        QTest::newRow("other sequence number") << listOf({{1, 0}}) << listOf({{2, 0}}) << false;
        QTest::newRow("one more empty record") << listOf({{1, 1}}) << listOf({{1, 1}, {2, 0}}) << false;
    }

    void equality()
    {
        QFETCH(RecordList, a);
        QFETCH(RecordList, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        QCOMPARE(a != b, !equal);
    }
};

QTEST_GUILESS_MAIN(TestRecordList)
#include "tst_recordlist.moc"

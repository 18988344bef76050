/*
 * Times CsvExport::build over one in-memory record list, once for each value of its decimal flag.
 * The list is filled once, before either data row runs, so both timings cover the same input and
 * leave out generating it.
 */
#include "export/csvexport.h"

#include <QRandomGenerator>
#include <QtTest>

// The CSV of a download as large as a full badge flash: about 16 MB of
// READFLASH reply text, 32768 records of 28 packets.
class BenchCsvExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void build_data();
    void build();

private:
    RecordList records;
};

void BenchCsvExport::initTestCase()
{
    // The fixed seed repeats the same number sequence each run, keeping timings comparable.
    QRandomGenerator random(20210410);
    for (int r = 0; r < 32768; ++r) {
        const quint16 myTagId = quint16(random.bounded(65536));
        QVector<Packet> packets;
        for (int p = 0; p < 28; ++p) {
            Packet packet;
            packet.rfTagId = quint16(random.bounded(65536));
            packet.contactDuration = quint16(random.bounded(7200));
            const QDate date = QDate(2021, 1, 1).addDays(random.bounded(3 * 365));
            // Day from bit 11, hour from bit 6, minute below: day 10 at 14:30 gives 20480 + 896 +
            // 30 = 21406.
            packet.timestamp1 = quint16((date.day() << 11) | (random.bounded(24) << 6) | random.bounded(60));
            packet.year = quint16(date.year());
            packet.month = quint8(date.month());
            packets.append(packet);
        }
        records.append(quint16(r), myTagId, packets);
    }
}

void BenchCsvExport::build_data()
{
    QTest::addColumn<bool>("decimal");
    QTest::newRow("decimal") << true;
    QTest::newRow("hexadecimal") << false;
}

void BenchCsvExport::build()
{
    QFETCH(bool, decimal);
    QByteArray csv;
    QBENCHMARK
    {
        csv = CsvExport::build(records, decimal);
    }
    // One header line plus one per packet, 917505 in all; counted outside the timed block.
    QVERIFY(csv.count('\n') == 1 + 32768 * 28);
}

QTEST_GUILESS_MAIN(BenchCsvExport)
#include "bench_csvexport.moc"

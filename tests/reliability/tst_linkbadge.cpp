// The device link against the virtual badge: the two sides were written
// apart, so this is where a disagreement about the wire shows first, without
// any window.

#include "testenv.h"
#include "virtualbadge.h"

#include "base/programsettings.h"
#include "link/portlocator.h"
#include "link/protocol.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

// One scenario, run once per data row with a fresh badge and link: unlock, read the records, read
// the configuration, save. The steps build on each other, and the first failed check ends the row.
class TestLinkBadge : public QObject
{
    Q_OBJECT

private slots:
    void operations_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("plain") << QStringList();
        QTest::newRow("small slow pieces") << QStringList{"--chunk", "16", "--chunk-delay", "1"};
        // The refusals come at the unlock, so this row also needs the link to ask again until the
        // badge accepts.
        QTest::newRow("noise and refusals") << QStringList{"--garbage", "--errer", "3"};
    }

    void operations()
    {
        QFETCH(QStringList, options);
        TestEnvironment env;
        VirtualBadge badge;
        const QString records = env.filePath("records.json"), saved = env.filePath("saved.json");
        // The badge writes the records it made up to one file and the configuration it is sent to
        // the other; the test compares the link's view with these.
        QVERIFY(badge.start(options +
                            QStringList{"--count", "60", "--dump-records", records, "--config-out", saved}));

        Protocol link{programLinkSettings()};
        link.setPortLocator(std::make_unique<FixedPortLocator>(badge.slavePath()));
        // The spy must be in place before connectDevice, which can emit its first report before it
        // returns.
        QSignalSpy connected(&link, &Protocol::connectionDone);
        link.connectDevice();
        // Two reports are due: the port is open, then the unlock's result. Each wait ends at one
        // new signal, hence the check twice; the count comes first because a wait begun after both
        // had arrived would run into its timeout.
        QVERIFY(connected.count() == 2 || connected.wait(5000));
        QVERIFY(connected.count() == 2 || connected.wait(5000));
        QCOMPARE(connected.at(1).at(0).toBool(), true);
        QVERIFY(link.isUnlocked());

        // Records: every field as the badge stored it.
        QSignalSpy flash(&link, &Protocol::readFlashDone);
        link.readFlash();
        // wait sees only signals emitted after it starts, so this relies on the reply coming
        // through the event loop and not within readFlash.
        QVERIFY(flash.wait(10000));
        const RecordList got = flash.at(0).at(0).value<RecordList>();
        QFile file(records);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray expected =
            QJsonDocument::fromJson(file.readAll()).object().value("records").toArray();
        // Equal sizes are checked first, because the loop uses the index of one list in the other.
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i) {
            const QJsonObject r = expected.at(i).toObject();
            QCOMPARE(int(got.at(i).seqNumber), r.value("seq").toInt());
            QCOMPARE(int(got.at(i).myTagId), r.value("myTag").toInt());
            const QJsonArray packets = r.value("packets").toArray();
            QCOMPARE(got.at(i).packets.size(), packets.size());
            for (int k = 0; k < packets.size(); ++k) {
                const Packet &p = got.at(i).packets.at(k);
                const QJsonObject e = packets.at(k).toObject();
                QCOMPARE(int(p.rfTagId), e.value("rfTag").toInt());
                QCOMPARE(int(p.contactDuration), e.value("duration").toInt());
                // The expected time has no seconds, so packetDateTime must give zero for them.
                QCOMPARE(packetDateTime(p),
                         QDateTime(
                             QDate(e.value("year").toInt(), e.value("month").toInt(), e.value("day").toInt()),
                             QTime(e.value("hour").toInt(), e.value("minute").toInt())));
            }
        }

        // Configuration: the seventeen key lines.
        QSignalSpy config(&link, &Protocol::dumpConfigDone);
        link.dumpConfig();
        QVERIFY(config.wait(10000));
        const QStringList lines = config.at(0).at(0).toStringList();
        QCOMPARE(lines.filter(QRegularExpression("^[A-Z]+:[A-Z]+\\s")).size(), 17);
        // The element has to match whole, so the carriage return belongs to it: the link leaves it
        // on each line.
        QVERIFY(lines.contains("MEAS:MAXDIST 150\r"));

        // A save reaches the badge line by line and is stored there.
        link.saveConfig(
            {"PERIPH:BUZZER 0\r\n", "MEAS:MAXDIST 275\r\n", "SYSTEM:TIME 2026-05-06T07:08:09\r\n"});
        QVERIFY(waitForFile(saved));
        QFile out(saved);
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(out.readAll()).object();
        QCOMPARE(stored.value("PERIPH:BUZZER").toString(), QString("0"));
        QCOMPARE(stored.value("MEAS:MAXDIST").toString(), QString("275"));
        // The seconds are left out of the comparison: the stored time may be some seconds past 09
        // and still pass, up to 07:08:59.
        QVERIFY(stored.value("SYSTEM:TIME").toString().startsWith("2026-05-06T07:08:"));
    }

private:
    // Polls up to 100 times, 50 ms apart, so about 5 seconds at most. qWait keeps the event loop
    // running, without which the link couldn't send the remaining lines of the save. Only the
    // file's existence is awaited, not its content.
    static bool waitForFile(const QString &path)
    {
        for (int i = 0; i < 100 && !QFile::exists(path); ++i)
            QTest::qWait(50);
        return QFile::exists(path);
    }
};

// The link and the waits need an event loop, which takes an application object; the core one does
// without a display.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestLinkBadge test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linkbadge.moc"

#include "linkfixture.h"
#include "logcapture.h"

#include "link/wire.h"

#include <QCoreApplication>
#include <QTest>

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LogCapture::install(); }
    void init() { LogCapture::clear(); }

    void unlockThenReadFlash()
    {
        LinkFixture f;
        QVERIFY(f.pty.isValid());
        QVERIFY(f.unlock());
        QCOMPARE(f.wire.size(), 32 + 10);
        QVERIFY(f.wire.endsWith(Wire::unlock));
        QCOMPARE(f.connected->at(0).at(0).toBool(), true);
        QCOMPARE(f.connected->at(1).at(0).toBool(), true);

        f.link->readFlash();
        QCOMPARE(f.readUntilEndsWith(Wire::readFlash), QByteArray(Wire::readFlash));
        f.pty.write("Record 1: 07002A0015000A002E55E50704\r\nOK\n");
        QTRY_COMPARE(f.flashDone->size(), 1);
        const auto records = f.flashDone->at(0).at(0).value<QList<Record>>();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).seqNumber, quint16(7));
    }
};

int main(int argc, char **argv)
{
    TestEnvironment env;
    QCoreApplication app(argc, argv);
    TestProtocol test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_protocol.moc"

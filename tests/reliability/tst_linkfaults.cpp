// The device link against a misbehaving virtual badge: hang-ups in the
// middle of a reply, NUL bytes and noise in every reply, silence after the
// unlock, and a port that another program holds. For each: no crash, no
// spinning while it waits, the failure reported, and the next operation
// works once the fault is gone. Refusals of the unlock, and requests made
// before it, are tst_linkflow's.

#include "faultsupport.h"
#include "linkfixture.h"
#include "linkrun.h"
#include "logcapture.h"
#include "testenv.h"
#include "virtualbadge.h"

#include "base/programsettings.h"
#include "link/portlocator.h"
#include "link/protocol.h"
#include "link/wire.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

namespace {

const char noAnswer[] = "NoAnswer";

bool waitForFile(const QString &path, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(path) && timer.elapsed() < timeoutMs)
        QTest::qWait(50);
    return QFile::exists(path);
}

} // namespace

class TestLinkFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LogCapture::install(); }
    void init() { LogCapture::clear(); }

    // The badge goes away part-way through a reply (or a save): the
    // operation is abandoned once, the port closed, nothing spins on the dead
    // terminal, and a badge that is back works at once.
    void hangUpMidOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("READFLASH") << "flash"
                                   << QStringList{"--hangup-on", "READFLASH", "--hangup-after", "300"};
        QTest::newRow("CONFIG?") << "config"
                                 << QStringList{"--hangup-on", "CONFIG?", "--hangup-after", "120"};
        QTest::newRow("save line") << "save" << QStringList{"--hangup-on", "MEAS:MAXDIST"};
        QTest::newRow("CONFIG:SAVE") << "save" << QStringList{"--hangup-on", "CONFIG:SAVE"};
    }

    void hangUpMidOperation()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, options);
        TestEnvironment env;
        VirtualBadge failing;
        QVERIFY(failing.start(options + QStringList{"--count", "40"}));
        LinkRun s(failing.slavePath());
        QVERIFY(s.unlock());

        start(s.link, operation);
        QTRY_VERIFY_WITH_TIMEOUT(!s.link.isOpen(), 10000);
        QCOMPARE(s.abandoned.size(), 1);
        QCOMPARE(s.abandoned.at(0).at(0).value<LinkFailure>(), LinkFailure::WentAway);
        QCOMPARE(s.flash.size() + s.config.size(), 0);
        QVERIFY(!s.link.isUnlocked());

        const double used = cpuWhileWaiting(1000);
        QVERIFY2(used < idleCpuLimit, qPrintable(QString("%1 s of CPU on a dead port").arg(used)));
        QCOMPARE(s.abandoned.size(), 1);

        // Plugged in again.
        VirtualBadge back;
        const QString saved = env.filePath("saved.json");
        QVERIFY(back.start({"--count", "40", "--config-out", saved}));
        s.use(back.slavePath());
        QVERIFY(s.unlock());
        start(s.link, operation);
        if (operation == "flash") {
            QTRY_COMPARE_WITH_TIMEOUT(s.flash.size(), 1, 10000);
            QCOMPARE(s.flash.at(0).at(0).value<RecordList>().size(), 40);
        } else if (operation == "config") {
            QTRY_COMPARE_WITH_TIMEOUT(s.config.size(), 1, 10000);
            QVERIFY(s.config.at(0).at(0).toStringList().contains("MEAS:MAXDIST 150\r"));
        } else {
            QVERIFY(waitForFile(saved));
        }
        QCOMPARE(s.abandoned.size(), 1);
    }

    // A NUL byte at the head of every reply after the unlock, with noise
    // lines and small pieces (not for the unlock's answer, whose marker the
    // link looks for chunk by chunk): the collected replies have an empty text and
    // never complete, so they are abandoned for silence once the badge stops
    // sending; a save is walked to its end all the same.
    void nulInEveryReply_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("NUL") << QStringList{"--nul"};
        QTest::newRow("NUL, noise, pieces") << QStringList{
            "--nul", "--garbage", "--chunk", "7", "--chunk-delay", "0", "--whole-unlock-replies"};
    }

    void nulInEveryReply()
    {
        QFETCH(QStringList, options);
        TestEnvironment env;
        VirtualBadge badge;
        const QString saved = env.filePath("saved.json");
        QVERIFY(badge.start(options + QStringList{"--count", "20", "--config-out", saved}));
        LinkRun s(badge.slavePath(), 700);
        QVERIFY(s.unlock());

        s.link.readFlash();
        QTRY_COMPARE_WITH_TIMEOUT(s.abandoned.size(), 1, 10000);
        s.link.dumpConfig();
        QTRY_COMPARE_WITH_TIMEOUT(s.abandoned.size(), 2, 10000);
        QCOMPARE(s.flash.size() + s.config.size(), 0);
        QCOMPARE(failureName(s.abandoned.at(1).at(0).value<LinkFailure>()), QString::fromLatin1(noAnswer));
        QVERIFY(s.link.isOpen());

        s.link.saveConfig({"PERIPH:BUZZER 0\r\n", "MEAS:MAXDIST 275\r\n"});
        QVERIFY(waitForFile(saved));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(stored.value("MEAS:MAXDIST").toString(), QString("275"));
        QCOMPARE(s.abandoned.size(), 2);
    }

    // The badge unlocks and then says nothing: each collected reply is given
    // up after the inactivity time, without spinning meanwhile.
    void silenceAfterUnlock()
    {
        TestEnvironment env;
        VirtualBadge silent;
        QVERIFY(silent.start({"--silent-after-unlock"}));
        LinkRun s(silent.slavePath(), 1500);
        QVERIFY(s.unlock());

        s.link.readFlash();
        const double used = cpuWhileWaiting(1000);
        QCOMPARE(s.abandoned.size(), 0);
        QVERIFY2(used < idleCpuLimit, qPrintable(QString("%1 s of CPU while waiting").arg(used)));
        QTRY_COMPARE_WITH_TIMEOUT(s.abandoned.size(), 1, 5000);
        QCOMPARE(failureName(s.abandoned.at(0).at(0).value<LinkFailure>()), QString::fromLatin1(noAnswer));
        s.link.dumpConfig();
        QTRY_COMPARE_WITH_TIMEOUT(s.abandoned.size(), 2, 5000);

        // Unplugged and replaced by one that answers.
        silent.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!s.link.isOpen(), 5000);
        QCOMPARE(s.abandoned.size(), 2);
        VirtualBadge good;
        QVERIFY(good.start({"--count", "3"}));
        s.use(good.slavePath());
        QVERIFY(s.unlock());
        s.link.readFlash();
        QTRY_COMPARE_WITH_TIMEOUT(s.flash.size(), 1, 10000);
    }

    // Another program has the port open: the connection fails at once with
    // the port left alone, and works once that program lets go.
    void portInUse()
    {
        TestEnvironment env;
        VirtualBadge badge;
        QVERIFY(badge.start({"--count", "3"}));
        QProcess holder;
        holder.start(QStringLiteral(KINETRACE_PORTHOLDER), {badge.slavePath()});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        LinkRun s(badge.slavePath());
        s.link.connectDevice();
        QCOMPARE(s.connected.size(), 1);
        QCOMPARE(s.connected.at(0).at(0).toBool(), false);
        QVERIFY(!s.link.isOpen());
        QVERIFY(LogCapture::lines().contains("DBG default: Could not open device!"));

        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY(s.unlock());
        s.link.readFlash();
        QTRY_COMPARE_WITH_TIMEOUT(s.flash.size(), 1, 10000);
    }

private:
    static void start(Protocol &link, const QString &operation)
    {
        if (operation == "flash")
            link.readFlash();
        else if (operation == "config")
            link.dumpConfig();
        else
            link.saveConfig({"PERIPH:BUZZER 0\r\n", "MEAS:MAXDIST 275\r\n", "MEAS:TIMEOUT 9\r\n"});
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestLinkFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linkfaults.moc"

// The connection against a misbehaving virtual badge: each request asked
// while the badge is still being probed ends in exactly one report and
// leaves the link in a known state, without the process working while it
// waits; refusals of the unlock without end keep the link asking, idle
// between answers, until the badge accepts.

#include "faultsupport.h"
#include "linkfixture.h"
#include "linkrun.h"
#include "testenv.h"
#include "virtualbadge.h"

#include "base/programsettings.h"
#include "link/portlocator.h"
#include "link/protocol.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QStringList twoLines{QStringLiteral("MEAS:MAXDIST 150\r\n"), QStringLiteral("PERIPH:BUZZER 1\r\n")};

} // namespace

class TestLinkFlow : public QObject
{
    Q_OBJECT

private slots:
    void requestAtTheWorstMoment_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("operation"); // flash, config or save
        QTest::addColumn<QString>("outcome");   // done, refused:<line> or abandoned:<reason>
        QTest::addColumn<Protocol::State>("state");

        const Protocol::State ready = Protocol::State::Ready, closed = Protocol::State::Closed;
        const QString noAnswer = QStringLiteral("abandoned:NoAnswer");
        QTest::newRow("slow unlock, download") << QStringList{"--unlock-delay", "700"} << "flash"
                                               << "done" << ready;
        QTest::newRow("slow unlock, save") << QStringList{"--unlock-delay", "700"} << "save"
                                           << "done" << ready;
        QTest::newRow("refused unlock") << QStringList{"wrong-passphrase"} << "flash"
                                        << "abandoned:Refused" << closed;
        QTest::newRow("endless !CMD ERRER") << QStringList{"--errer", "1000000"} << "config"
                                            << "abandoned:Refused" << closed;
        QTest::newRow("silent after the probe") << QStringList{"--silent"} << "flash" << noAnswer << closed;
        QTest::newRow("one key always refused") << QStringList{"--refuse-key", "MEAS:MAXDIST"} << "save"
                                                << "refused:MEAS:MAXDIST 150" << ready;
        // "OK\r\n" and "\r\nBOARD RozAvi\r\n": every cut of every one-line answer.
        for (int at = 0; at <= 16; ++at)
            QTest::addRow("control replies split at byte %d", at)
                << QStringList{"--split-control", QString::number(at), "--chunk-delay", "20"} << "save"
                << "done" << ready;
    }

    void requestAtTheWorstMoment()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, operation);
        QFETCH(QString, outcome);
        QFETCH(Protocol::State, state);

        TestEnvironment env;
        QStringList badgeOptions = options;
        if (options.contains(QLatin1String("wrong-passphrase"))) {
            // The badge expects another passphrase than the tool sends.
            const QString other = env.filePath(QStringLiteral("other.ini"));
            QFile file(other);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("[General]\nunlockKey=") + TestSecrets::unlockKeyHex +
                       "\nunlockPassphrase=ZZZZZZZZZZZZZZZZ\n");
            file.close();
            badgeOptions = QStringList{"--settings", other};
        }
        VirtualBadge badge;
        QVERIFY(badge.start(badgeOptions + QStringList{"--count", "20"}));

        Session::Timing timing = Session::Timing::standard();
        timing.unlockMs = 1500;
        timing.inactivityMs = 1500;
        Protocol link{programLinkSettings(), nullptr, timing};
        link.setPortLocator(std::make_unique<FixedPortLocator>(badge.slavePath()));
        QSignalSpy connected(&link, &Protocol::connectionDone);
        QSignalSpy flash(&link, &Protocol::readFlashDone);
        QSignalSpy config(&link, &Protocol::dumpConfigDone);
        QSignalSpy saved(&link, &Protocol::saveConfigDone);
        QSignalSpy refused(&link, &Protocol::saveConfigRefused);
        QSignalSpy abandoned(&link, &Protocol::operationAbandoned);
        const auto ends = [&] {
            return flash.size() + config.size() + saved.size() + refused.size() + abandoned.size();
        };

        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        link.connectDevice();
        QCOMPARE(link.state(), Protocol::State::Probing);
        // Asked at once, before the badge could answer anything.
        const Protocol::Request request = operation == QLatin1String("flash")    ? link.readFlash()
                                          : operation == QLatin1String("config") ? link.dumpConfig()
                                                                                 : link.saveConfig(twoLines);
        QCOMPARE(request.outcome, Protocol::Outcome::AwaitingUnlock);

        QTRY_VERIFY_WITH_TIMEOUT(ends() > 0, 15000);
        QTest::qWait(300); // nothing more follows
        QCOMPARE(ends(), 1);
        QCOMPARE(link.state(), state);

        if (outcome == QLatin1String("done")) {
            QCOMPARE(flash.size() + config.size() + saved.size(), 1);
            QCOMPARE(connected.last().at(0).toBool(), true);
        } else if (outcome.startsWith(QLatin1String("refused:"))) {
            QCOMPARE(refused.at(0).at(0).toString(), outcome.mid(8));
            // Three tries of the refused line, and CONFIG:SAVE never.
            QCOMPARE(badge.log().count(QStringLiteral("refused as told")), 3);
            QVERIFY(!badge.log().contains(QStringLiteral("CONFIG:SAVE")));
        } else {
            QCOMPARE(failureName(abandoned.at(0).at(0).value<LinkFailure>()), outcome.mid(10));
            QCOMPARE(connected.last().at(0).toBool(), false);
            QVERIFY(!link.isOpen());
        }
        // Waiting costs next to nothing, whatever the badge does meanwhile.
        const double cpu = cpuSeconds() - cpuBefore;
        QVERIFY2(cpu < 0.3 + 0.2 * wall.elapsed() / 1000.0,
                 qPrintable(QStringLiteral("%1 s of processor time in %2 ms").arg(cpu).arg(wall.elapsed())));

        // And the link is ready for the next press.
        if (state == Protocol::State::Ready) {
            QCOMPARE(link.dumpConfig().outcome, Protocol::Outcome::Started);
            QTRY_COMPARE_WITH_TIMEOUT(config.size(), operation == QLatin1String("config") ? 2 : 1, 5000);
        }
    }

    // "!CMD ERRER" to every unlock: the link asks again at each refusal,
    // without limit, but only when the badge answers, so the loop stays free
    // and the process idle between answers. Once the badge accepts, the
    // unlock completes and the badge can be used.
    void unlockRefusedForLong()
    {
        TestEnvironment env;
        VirtualBadge badge;
        // 20 ms before each answer, as a 9600 baud line takes for the reply.
        QVERIFY(badge.start({"--errer", "100", "--reply-delay", "20", "--count", "5"}));
        LinkRun s(badge.slavePath());
        LoopTicks ticks;
        s.link.connectDevice();
        QCOMPARE(s.connected.size(), 1);

        const double used = cpuWhileWaiting(1000);
        QCOMPARE(s.connected.size(), 1); // still refused, still trying
        QVERIFY(s.link.isOpen());
        QVERIFY2(used < idleCpuLimit, qPrintable(QString("%1 s of CPU while refused").arg(used)));
        QVERIFY2(ticks.count() >= 5, qPrintable(QString("%1 timer ticks in a second").arg(ticks.count())));

        QTRY_COMPARE_WITH_TIMEOUT(s.connected.size(), 2, 20000);
        QCOMPARE(s.connected.at(1).at(0).toBool(), true);
        s.link.readFlash();
        QTRY_COMPARE_WITH_TIMEOUT(s.flash.size(), 1, 10000);
        QCOMPARE(s.flash.at(0).at(0).value<RecordList>().size(), 5);
    }
};

QTEST_GUILESS_MAIN(TestLinkFlow)
#include "tst_linkflow.moc"

// The session alone, no port and no clock: every reply the badge makes, cut
// at every byte, with stale bytes before the probe and the next request made
// the moment the previous outcome arrives, gives the same outcome, the same
// records or lines and the same bytes written. Hang-ups, silence and
// refusals at each step end in their named outcome.
#include "flashreply.h"
#include "linkfixture.h"

#include "link/session.h"
#include "link/wire.h"

#include <QtTest>

namespace {

const QByteArray probe = Wire::probe;
const QByteArray unlock = Wire::unlock;
const QByteArray lock = Wire::lock;
const QByteArray passphraseMark = "<passphrase>";

LinkSettings secrets()
{
    LinkSettings settings;
    settings.unlockKey = QByteArray(16, 'k');
    settings.unlockPassphrase = "0123456789abcdef";
    return settings;
}

const QByteArray flashReply = recordLineOf(1, QByteArray::fromHex("0100070011001E00A4B2E80703")) +
                              recordLineOf(2, QByteArray::fromHex("02000700")) + "OK\n";
const QByteArray configReply = "PERIPH:BUZZER 1\r\nMEAS:MAXDIST 150\r\nOK\n";

// What one conversation gave: comparable across cuts.
struct Result
{
    QList<QByteArray> writes; // the passphrase replaced by a mark
    QStringList outcomes;     // the events that end something, in order
    QString payload;          // records or configuration lines

    bool operator==(const Result &other) const
    {
        return writes == other.writes && outcomes == other.outcomes && payload == other.payload;
    }
};

char *toString(const Result &result)
{
    QStringList writes;
    for (const QByteArray &w : result.writes)
        writes << QString::fromLatin1(w.toPercentEncoding());
    return qstrdup(qPrintable(
        QStringLiteral("writes [%1] outcomes [%2] payload [%3]")
            .arg(writes.join(QLatin1Char(' ')), result.outcomes.join(QLatin1Char(' ')), result.payload)));
}

// Drives a session in virtual time and plays the badge: each command written
// is answered by the script, after 1 ms, in the pieces the row asks for.
class Driver
{
public:
    QMap<QByteArray, QList<QByteArray>> answers; // command -> replies, one per send
    QByteArray cutCommand;                       // the reply of this command is cut
    int cutAt = -1;                              // at this byte; -1 for whole
    int pieceGapMs = 1;
    bool bytewise = false; // every reply one byte each 10 ms
    Session::Operation operation = Session::Operation::ReadFlash;
    QStringList setLines;
    bool closeWhenDone = true;
    QByteArray unplugAfter; // the port fails once these bytes were read

    Session session;
    qint64 now = 0;
    Result result;
    bool requested = false;
    bool ended = false;

    struct Due
    {
        qint64 at;
        QByteArray bytes;
    };
    QList<Due> due;

    void pump()
    {
        const QList<Session::Write> writes = session.takeWrites();
        for (const Session::Write &write : writes) {
            const bool secret =
                !result.writes.isEmpty() && result.writes.last() == probe && write.bytes.size() == 32;
            result.writes << (secret ? passphraseMark : write.bytes);
            answer(write);
        }
        for (const Session::Event &event : session.takeEvents())
            handle(event);
    }

    void answer(const Session::Write &write)
    {
        if (write.discardInput) {
            // Bytes not yet read when a command goes out are dropped by the
            // transport: the script's pending replies stay due, like a badge
            // that is still talking.
        }
        QList<QByteArray> &queue = answers[write.bytes];
        if (queue.isEmpty())
            return;
        const QByteArray reply = queue.takeFirst();
        // One line: a reply starts once the one before it is out.
        qint64 at = now + 1;
        for (const Due &d : qAsConst(due))
            at = qMax(at, d.at + 1);
        if (bytewise) {
            for (char c : reply) {
                due << Due{at, QByteArray(1, c)};
                at += 10;
            }
            return;
        }
        if (write.bytes == cutCommand && cutAt >= 0) {
            due << Due{at, reply.left(cutAt)};
            due << Due{at + pieceGapMs, reply.mid(cutAt)};
            return;
        }
        due << Due{at, reply};
    }

    void handle(const Session::Event &event)
    {
        switch (event.kind) {
        case Session::Event::Unlocked:
            result.outcomes << QStringLiteral("unlocked");
            // The next request the moment the unlock is reported.
            if (!requested) {
                requested = true;
                LinkFailure why = LinkFailure::None;
                if (session.request(now, operation, setLines, &why) == Session::Outcome::Refused)
                    result.outcomes << QStringLiteral("request refused ") + failureName(why);
                pump();
            }
            return;
        case Session::Event::ConnectionFailed:
            result.outcomes << QStringLiteral("failed ") + failureName(event.failure);
            ended = true;
            return;
        case Session::Event::RecordsRead: {
            result.outcomes << QStringLiteral("records");
            for (const Record &record : event.records)
                result.payload += QStringLiteral("%1/%2/%3;")
                                      .arg(record.seqNumber)
                                      .arg(record.myTagId)
                                      .arg(record.packets.size());
            break;
        }
        case Session::Event::ConfigRead:
            result.outcomes << QStringLiteral("config");
            result.payload = event.lines.join(QLatin1Char('|'));
            break;
        case Session::Event::Saved:
            result.outcomes << QStringLiteral("saved");
            break;
        case Session::Event::SaveRefused:
            result.outcomes << QStringLiteral("save refused ") + event.refusedLine;
            break;
        case Session::Event::Abandoned:
            result.outcomes << QStringLiteral("abandoned ") + failureName(event.failure);
            break;
        case Session::Event::PortClosed:
            result.outcomes << QStringLiteral("port closed");
            if (session.state() == Session::State::Closed)
                ended = true;
            return;
        case Session::Event::StateChanged:
            if (event.state == Session::State::Closed && requested)
                ended = true;
            return;
        case Session::Event::Probing:
        case Session::Event::Progress:
            return;
        }
        // The operation's outcome: the session ends, LOCK and its answer.
        if (closeWhenDone) {
            session.close(now);
            pump();
        }
    }

    // Runs until the conversation ended or a minute of virtual time passed.
    Result run(const QByteArray &stale = QByteArray())
    {
        session.start(now, secrets());
        pump();
        if (!stale.isEmpty()) {
            session.received(now, stale);
            pump();
        }
        while (!ended && now < 60000) {
            qint64 next = session.wakeAt();
            for (const Due &d : qAsConst(due))
                next = next < 0 ? d.at : qMin(next, d.at);
            if (next < 0)
                break;
            now = qMax(now, next);
            for (int i = 0; i < due.size();) {
                if (due.at(i).at <= now) {
                    const QByteArray bytes = due.takeAt(i).bytes;
                    session.received(now, bytes);
                    pump();
                    if (!unplugAfter.isEmpty() && bytes == unplugAfter) {
                        session.portFailed(now);
                        pump();
                        due.clear();
                    }
                } else {
                    ++i;
                }
            }
            session.tick(now);
            pump();
        }
        return result;
    }
};

void scriptHealthyBadge(Driver &d, const QByteArray &unlockReply)
{
    d.answers[probe] = {"OK\r\n"};
    d.answers[unlock] = {unlockReply};
    d.answers[Wire::readFlash] = {flashReply};
    d.answers[Wire::dumpConfig] = {configReply};
    for (const QString &line : d.setLines)
        d.answers[line.toUtf8()] = {"OK\r\n"};
    d.answers[Wire::saveConfig] = {"OK\r\n"};
    d.answers[lock] = {"OK\r\n"};
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<LinkFailure>(); }

    void everyCut_data()
    {
        QTest::addColumn<QByteArray>("unlockReply");
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("cutCommand");
        QTest::addColumn<QByteArray>("stale");
        QTest::addColumn<QStringList>("expected");

        const QList<QPair<const char *, QByteArray>> unlockReplies = {
            {"alone", "\r\nBOARD RozAvi\r\n"},
            {"then OK", "BOARD RozAvi\r\nOK\r\n"},
            {"after a late probe OK", "OK\r\nBOARD RozAvi\r\n"},
        };
        const QList<QPair<const char *, QByteArray>> stales = {
            {"", QByteArray()},
            {", a previous LOCK's OK first", "OK\r\n"},
            {", a flash reply's tail first", "0A0B0C\r\nOK\n"},
        };
        const QStringList flash = {"unlocked", "records"};
        const QStringList config = {"unlocked", "config"};
        const QStringList saved = {"unlocked", "saved"};
        for (const auto &stale : stales) {
            for (const auto &reply : unlockReplies) {
                const QString name = QString::fromLatin1(reply.first) + QString::fromLatin1(stale.first);
                QTest::addRow("probe cut, unlock %s", qPrintable(name))
                    << reply.second << int(Session::Operation::ReadFlash) << probe << stale.second << flash;
                QTest::addRow("unlock %s cut", qPrintable(name))
                    << reply.second << int(Session::Operation::ReadFlash) << unlock << stale.second << flash;
            }
            QTest::addRow("READFLASH cut%s", stale.first)
                << QByteArray("BOARD RozAvi\r\n") << int(Session::Operation::ReadFlash)
                << QByteArray(Wire::readFlash) << stale.second << flash;
            QTest::addRow("CONFIG? cut%s", stale.first)
                << QByteArray("BOARD RozAvi\r\n") << int(Session::Operation::DumpConfig)
                << QByteArray(Wire::dumpConfig) << stale.second << config;
            QTest::addRow("set line answer cut%s", stale.first)
                << QByteArray("BOARD RozAvi\r\nOK\r\n") << int(Session::Operation::SaveConfig)
                << QByteArray("MEAS:MAXDIST 150\r\n") << stale.second << saved;
            QTest::addRow("CONFIG:SAVE answer cut%s", stale.first)
                << QByteArray("BOARD RozAvi\r\n") << int(Session::Operation::SaveConfig)
                << QByteArray(Wire::saveConfig) << stale.second << saved;
        }
        QTest::addRow("!CMD ERRER, then the unlock")
            << QByteArray("!CMD ERRER\r\n") << int(Session::Operation::DumpConfig) << unlock << QByteArray()
            << config;
    }

    void everyCut()
    {
        QFETCH(QByteArray, unlockReply);
        QFETCH(int, operation);
        QFETCH(QByteArray, cutCommand);
        QFETCH(QByteArray, stale);
        QFETCH(QStringList, expected);

        const auto conversation = [&](int cutAt, bool bytewise) {
            Driver d;
            d.operation = Session::Operation(operation);
            if (d.operation == Session::Operation::SaveConfig)
                d.setLines = QStringList{QStringLiteral("PERIPH:BUZZER 1\r\n"),
                                         QStringLiteral("MEAS:MAXDIST 150\r\n")};
            scriptHealthyBadge(d, unlockReply);
            // A refused unlock is sent again and then accepted.
            if (unlockReply.startsWith("!CMD ERRER"))
                d.answers[unlock] << "BOARD RozAvi\r\n";
            d.cutCommand = cutCommand;
            d.cutAt = cutAt;
            d.bytewise = bytewise;
            return d.run(stale);
        };

        const Result whole = conversation(-1, false);
        QCOMPARE(whole.outcomes, expected + QStringList{"port closed"});
        if (operation == int(Session::Operation::ReadFlash))
            QCOMPARE(whole.payload, QStringLiteral("1/7/1;2/7/0;"));
        if (operation == int(Session::Operation::DumpConfig))
            QCOMPARE(whole.payload, QStringLiteral("PERIPH:BUZZER 1\r|MEAS:MAXDIST 150\r"));
        QVERIFY(whole.writes.endsWith(lock));

        Driver sizing;
        sizing.setLines =
            QStringList{QStringLiteral("PERIPH:BUZZER 1\r\n"), QStringLiteral("MEAS:MAXDIST 150\r\n")};
        scriptHealthyBadge(sizing, unlockReply);
        const int length = sizing.answers.value(cutCommand).value(0).size();
        QVERIFY(length > 0);
        for (int at = 0; at <= length; ++at)
            QCOMPARE(conversation(at, false), whole);
        // Every reply one byte each 10 ms.
        QCOMPARE(conversation(-1, true), whole);
    }

    // Each way a connection or a request can fail, with the outcome it names.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("silent badge") << "silent" << QStringList{"port closed", "failed NoAnswer"};
        QTest::newRow("endless !CMD ERRER") << "errer" << QStringList{"port closed", "failed Refused"};
        QTest::newRow("wrong passphrase") << "refuse" << QStringList{"port closed", "failed Refused"};
        QTest::newRow("unplugged during the unlock")
            << "unplug unlock" << QStringList{"port closed", "failed WentAway"};
        QTest::newRow("unplugged during READFLASH")
            << "unplug read" << QStringList{"unlocked", "port closed", "abandoned WentAway"};
        QTest::newRow("silent after the unlock")
            << "silent read" << QStringList{"unlocked", "abandoned NoAnswer"};
        QTest::newRow("a set line always refused")
            << "refuse line" << QStringList{"unlocked", "save refused MEAS:MAXDIST 150"};
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, expected);
        Driver d;
        d.closeWhenDone = false;
        if (fault == "refuse line") {
            d.operation = Session::Operation::SaveConfig;
            d.setLines = QStringList{QStringLiteral("MEAS:MAXDIST 150\r\n")};
        }
        scriptHealthyBadge(d, "BOARD RozAvi\r\n");
        if (fault == "silent") {
            d.answers.clear();
        } else if (fault == "errer") {
            d.answers[unlock] = QList<QByteArray>();
            for (int i = 0; i < 1000; ++i)
                d.answers[unlock] << "!CMD ERRER\r\n";
        } else if (fault == "refuse") {
            d.answers[unlock] = {"UNLOCK FAILED\r\n"};
        } else if (fault == "unplug unlock") {
            d.answers[unlock] = {"BOARD Ro"};
        } else if (fault == "unplug read") {
            d.answers[Wire::readFlash] = {flashReply.left(20)};
        } else if (fault == "silent read") {
            d.answers.remove(Wire::readFlash);
        } else if (fault == "refuse line") {
            d.answers["MEAS:MAXDIST 150\r\n"] = {"!CMD ERRER\r\n", "!CMD ERRER\r\n", "!CMD ERRER\r\n"};
        }
        if (fault == "unplug unlock")
            d.unplugAfter = "BOARD Ro";
        if (fault == "unplug read")
            d.unplugAfter = flashReply.left(20);
        QCOMPARE(d.run().outcomes, expected);
        // Refusals are paced, not sent in a burst.
        if (fault == "errer")
            QVERIFY(d.result.writes.count(unlock) < Wire::unlockTimeoutMs / Wire::unlockRetryMs + 2);
        if (fault == "refuse line")
            QCOMPARE(d.result.writes.count("MEAS:MAXDIST 150\r\n"), Wire::setLineTries);
    }

    // A request while another runs is refused, never queued or dropped
    // without a word; ending the session abandons what runs, locks the badge
    // and closes the port only once LOCK was answered, or after a bounded wait.
    void busyAndLock_data()
    {
        QTest::addColumn<bool>("lockAnswered");
        QTest::newRow("LOCK answered") << true;
        QTest::newRow("LOCK unanswered") << false;
    }

    void busyAndLock()
    {
        QFETCH(bool, lockAnswered);
        Session s;
        s.start(0, secrets());
        s.received(1, "OK\r\n");
        s.received(2, "BOARD RozAvi\r\n");
        s.tick(2 + Wire::settleMs);
        QVERIFY(s.isUnlocked());
        QCOMPARE(s.request(40, Session::Operation::ReadFlash), Session::Outcome::Started);
        LinkFailure why = LinkFailure::None;
        QCOMPARE(s.request(41, Session::Operation::DumpConfig, {}, &why), Session::Outcome::Refused);
        QCOMPARE(why, LinkFailure::Busy);
        s.takeWrites();
        s.takeEvents();

        s.close(50);
        const QList<Session::Write> writes = s.takeWrites();
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes.at(0).bytes, lock);
        QVERIFY(writes.at(0).discardInput);
        QList<Session::Event> events = s.takeEvents();
        QVERIFY(std::any_of(events.cbegin(), events.cend(), [](const Session::Event &e) {
            return e.kind == Session::Event::Abandoned && e.failure == LinkFailure::NotConnected;
        }));
        QCOMPARE(s.state(), Session::State::Locking);
        s.tick(50 + Wire::lockAnswerMs - 1);
        QCOMPARE(s.state(), Session::State::Locking);
        if (lockAnswered)
            s.received(60, "OK\r\n");
        else
            s.tick(50 + Wire::lockAnswerMs);
        QCOMPARE(s.state(), Session::State::Closed);
        events = s.takeEvents();
        QVERIFY(std::any_of(events.cbegin(), events.cend(),
                            [](const Session::Event &e) { return e.kind == Session::Event::PortClosed; }));
        QCOMPARE(s.wakeAt(), qint64(-1));
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"

// The session alone, no port and no clock: how each reply is judged (the
// unlock's answers, READFLASH and CONFIG? replies in pieces, the save's walk,
// late bytes, frozen and unanswered replies); every reply the badge makes,
// cut at every byte, with stale bytes before the probe and the next request
// made the moment the previous outcome arrives, gives the same outcome, the
// same records or lines and the same bytes written. Hang-ups, silence and
// refusals at each step end in their named outcome.
#include "flashreply.h"
#include "linkfixture.h"
#include "logcapture.h"
#include "sessionplay.h"

#include "link/session.h"
#include "link/wire.h"

#include <QtTest>

#include <algorithm>

Q_DECLARE_METATYPE(Session::State)

namespace {

const QByteArray probe = Wire::probe;
const QByteArray unlock = Wire::unlock;
const QByteArray lock = Wire::lock;
const QByteArray passphraseMark = "<passphrase>";

using SessionPlay::secrets;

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
        // Bytes not yet read when a command goes out are the transport's to
        // drop: the script's pending replies stay due, like a badge that is
        // still talking.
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
        case Session::Event::Decoding:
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

// One conversation step by step, in virtual time: the test writes the
// badge's bytes and lets time pass; what the session writes and reports is
// gathered.
struct Talk
{
    explicit Talk(Session::Timing timing = Session::Timing::standard())
        : session(timing)
    {}

    Session session;
    qint64 now = 0;
    QList<QByteArray> writes;
    QList<Session::Event> events;

    void take()
    {
        for (const Session::Write &write : session.takeWrites())
            writes << write.bytes;
        events += session.takeEvents();
    }
    // The badge's bytes, `gapMs` after the last step.
    void feed(const QByteArray &bytes, qint64 gapMs = 1)
    {
        now += gapMs;
        session.received(now, bytes);
        take();
    }
    // Time passes, the session woken whenever it asked to be.
    void pass(qint64 ms)
    {
        const qint64 end = now + ms;
        for (qint64 at = session.wakeAt(); at >= 0 && at <= end; at = session.wakeAt()) {
            now = qMax(now, at);
            session.tick(now);
            take();
        }
        now = end;
    }
    // Written since the last call, in one piece.
    QByteArray written()
    {
        const QByteArray all = writes.join();
        writes.clear();
        return all;
    }
    int count(Session::Event::Kind kind) const
    {
        return int(std::count_if(events.cbegin(), events.cend(),
                                 [kind](const Session::Event &e) { return e.kind == kind; }));
    }
    const Session::Event *last(Session::Event::Kind kind) const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (it->kind == kind)
                return &*it;
        }
        return nullptr;
    }
    // The probe answered, the unlock accepted and let finish.
    bool unlock()
    {
        session.start(now, secrets());
        take();
        feed("OK\r\n");
        feed("BOARD RozAvi\r\n");
        pass(Wire::settleMs + 1);
        written();
        return session.isUnlocked() && session.state() == Session::State::Ready;
    }
};

const QByteArray workedLine = "Record 0: 07002A0015000A002E55E50704\r\n";

// A READFLASH reply of `count` record lines of `packets` contacts each; every
// seventh line too short for a record (counted, logged, skipped), and a line
// that is no record now and then.
QByteArray flashReplyOf(int count, int packets)
{
    QByteArray reply = "READING FLASH\r\n";
    for (int i = 0; i < count; ++i) {
        QByteArray bytes;
        bytes.append(char(i & 0xFF)).append(char(i >> 8)).append("\x2A\x00", 2);
        for (int k = 0; k < packets; ++k)
            bytes.append(QByteArray::fromHex("15000A002E55E50704"));
        reply += recordLineOf(i, i % 7 == 6 ? bytes.left(2) : bytes);
        if (i % 500 == 0)
            reply += "-- page --\r\n";
    }
    return reply + "OK\n";
}

QString recordsText(const RecordList &records)
{
    QString text;
    for (const Record &record : records) {
        text += QStringLiteral("%1/%2:").arg(record.seqNumber).arg(record.myTagId);
        for (const Packet &packet : record.packets) {
            text += QString::fromLatin1(
                QByteArray(reinterpret_cast<const char *>(&packet), int(sizeof packet)).toHex());
        }
        text += QLatin1Char(';');
    }
    return text;
}

// The log lines after the first "Response: " line: the records' own.
QStringList linesAfterResponse(const QStringList &lines)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(QLatin1String("DBG default: Response: ")))
            return lines.mid(i + 1);
    }
    return QStringList();
}

int countLines(const QString &line)
{
    return LogCapture::lines().count(line);
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<LinkFailure>();
        LogCapture::install();
    }
    void init() { LogCapture::clear(); }

    // --- One reply at a time, judged by its rule ---

    void probeReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("OK CR LF") << QByteArray("OK\r\n") << true;
        QTest::newRow("OK inside") << QByteArray("xxOKyy\r\n") << true;
        QTest::newRow("OK, no line feed yet") << QByteArray("OK") << false;
        QTest::newRow("no OK") << QByteArray("?\r\n") << false;
        QTest::newRow("OK after NUL") << QByteArray("\0OK\r\n", 5) << false;
        QTest::newRow("O only (split marker)") << QByteArray("O") << false;
    }

    // The unlock starts at once on "OK", else when the probe time is up;
    // either way it is written exactly once.
    void probeReply()
    {
        const int probeMs = 300;
        QFETCH(QByteArray, reply);
        QFETCH(bool, atOnce);
        Talk t(timingWith(&Session::Timing::probeMs, probeMs));
        t.session.start(t.now, secrets());
        t.take();
        QCOMPARE(t.written(), probe);
        t.feed(reply);
        t.pass(probeMs - 10);
        QCOMPARE(t.writes.isEmpty(), !atOnce);
        t.pass(200);
        const QByteArray unlocking = t.written();
        QCOMPARE(unlocking.size(), 32 + unlock.size());
        QVERIFY(unlocking.endsWith(unlock));
        // Only the time-out's path warns.
        QCOMPARE(countLines("WRN default: \"a\" command timeout"), atOnce ? 0 : 1);
    }

    void unlockReply_data()
    {
        // The reply is judged once its line is complete: `rest` comes after a
        // check that the first piece alone changed nothing.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("rest");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("BOARD RozAvi") << QByteArray("\r\nBOARD RozAvi v2\r\n") << QByteArray() << "unlocked";
        QTest::newRow("blank line first")
            << QByteArray("\r\n") << QByteArray("BOARD RozAvi\r\n") << "unlocked";
        QTest::newRow("split marker") << QByteArray("BOARD Ro") << QByteArray("zAvi\r\n") << "unlocked";
        QTest::newRow("line feed alone later")
            << QByteArray("BOARD RozAvi\r") << QByteArray("\n") << "unlocked";
        QTest::newRow("error with LF") << QByteArray("!CMD ERRER\n") << QByteArray() << "retry";
        QTest::newRow("error, LF later") << QByteArray("!CMD ERRER") << QByteArray("\r\n") << "retry";
        QTest::newRow("both markers on a line: error first")
            << QByteArray("BOARD RozAvi !CMD ERRER\r\n") << QByteArray() << "retry";
        // The first deciding line judges; the rest of the reply is dropped.
        QTest::newRow("unlocked, then an error line")
            << QByteArray("BOARD RozAvi\r\n!CMD ERRER\r\n") << QByteArray() << "unlocked";
        QTest::newRow("a late probe OK first")
            << QByteArray("OK\r\n") << QByteArray("BOARD RozAvi\r\n") << "unlocked";
        QTest::newRow("other text") << QByteArray("NOPE\r\n") << QByteArray() << "refused";
        QTest::newRow("starts with NUL") << QByteArray("\0BOARD RozAvi\r\n", 15) << QByteArray() << "refused";
    }

    void unlockReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, rest);
        QFETCH(QString, outcome);
        Talk t;
        t.session.start(t.now, secrets());
        t.take();
        QCOMPARE(t.written(), probe);
        t.feed("OK\r\n");
        const QByteArray unlocking = t.written();
        QCOMPARE(unlocking.size(), 32 + unlock.size());
        QVERIFY(unlocking.endsWith(unlock));
        t.feed(reply);
        if (!rest.isEmpty()) {
            t.pass(150);
            QCOMPARE(t.written(), QByteArray());
            QCOMPARE(t.count(Session::Event::Unlocked) + t.count(Session::Event::ConnectionFailed), 0);
            QCOMPARE(t.session.state(), Session::State::Unlocking);
            t.feed(rest);
        }
        t.pass(Wire::unlockRetryMs + Wire::settleMs + 1);
        if (outcome == "retry") {
            // Only the unlock command again, not the passphrase.
            QCOMPARE(t.written(), unlock);
            QVERIFY(!t.session.isUnlocked());
            QCOMPARE(t.count(Session::Event::Unlocked) + t.count(Session::Event::ConnectionFailed), 0);
            t.feed("BOARD RozAvi\r\n");
            t.pass(Wire::settleMs + 1);
            QCOMPARE(t.count(Session::Event::Unlocked), 1);
            QVERIFY(t.session.isUnlocked());
        } else if (outcome == "unlocked") {
            QCOMPARE(t.count(Session::Event::Unlocked), 1);
            QCOMPARE(t.count(Session::Event::ConnectionFailed), 0);
            QVERIFY(t.session.isUnlocked());
            QCOMPARE(t.session.state(), Session::State::Ready);
        } else {
            QCOMPARE(t.count(Session::Event::Unlocked), 0);
            QCOMPARE(t.count(Session::Event::ConnectionFailed), 1);
            QCOMPARE(t.last(Session::Event::ConnectionFailed)->failure, LinkFailure::Refused);
            QCOMPARE(t.count(Session::Event::PortClosed), 1);
            QCOMPARE(t.session.state(), Session::State::Closed);
            QVERIFY(!t.session.isUnlocked());
            QCOMPARE(countLines("DBG default: Can't unlock"), 1);
        }
        QVERIFY(LogCapture::lines().contains("DBG default: Unlock case command ... "));
    }

    // When a reply is complete and what its records are is tst_reply's; here
    // the chunks gathered until then, the progress, and the records handed on.
    void readFlash_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<int>("signalAfterChunk");
        QTest::addColumn<QList<quint16>>("seqNumbers");
        QTest::newRow("one chunk") << QList<QByteArray>{workedLine + "OK\n"} << 0 << QList<quint16>{7};
        QTest::newRow("OK split across chunks")
            << QList<QByteArray>{workedLine + "O", "K\n"} << 1 << QList<quint16>{7};
        QTest::newRow("CR LF, then a last line")
            << QList<QByteArray>{workedLine + "OK\r\n", "Records: 1 OK\r"} << 1 << QList<quint16>{7};
        QTest::newRow("no records") << QList<QByteArray>{"nothing\r\n", "OK "} << 1 << QList<quint16>{};
    }

    void readFlash()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, signalAfterChunk);
        QFETCH(QList<quint16>, seqNumbers);
        Talk t;
        QVERIFY(t.unlock());
        QCOMPARE(t.session.request(t.now, Session::Operation::ReadFlash), Session::Outcome::Started);
        t.take();
        QCOMPARE(t.written(), QByteArray(Wire::readFlash));
        qint64 sent = 0;
        for (int i = 0; i < chunks.size(); ++i) {
            t.feed(chunks.at(i));
            sent += chunks.at(i).size();
            QVERIFY(t.last(Session::Event::Progress));
            QCOMPARE(t.last(Session::Event::Progress)->bytes, sent);
            QCOMPARE(t.count(Session::Event::RecordsRead), i >= signalAfterChunk ? 1 : 0);
        }
        QList<quint16> got;
        for (const Record &r : t.last(Session::Event::RecordsRead)->records)
            got.append(r.seqNumber);
        QCOMPARE(got, seqNumbers);
    }

    // A late chunk after a completed reply belongs to no request: dropped,
    // never a second reply.
    void lateChunkAfterFlashReply()
    {
        Talk t;
        QVERIFY(t.unlock());
        t.session.request(t.now, Session::Operation::ReadFlash);
        t.take();
        t.feed(workedLine + "OK\n");
        QCOMPARE(t.count(Session::Event::RecordsRead), 1);
        t.feed("OK\n");
        t.pass(100);
        QVERIFY(LogCapture::lines().contains("DBG default: Late bytes dropped:  3"));
        QCOMPARE(t.count(Session::Event::RecordsRead), 1);
        QCOMPARE(t.session.state(), Session::State::Ready);
    }

    // A complete reply's records are decoded a slice at a time, each slice
    // due at once, so the transport's event loop runs in between; Decoding
    // events tell how far it got, growing to all of them before RecordsRead.
    // The records and the log lines are those of the one-shot parse; a reply
    // of one slice ends with its last chunk, without a Decoding event.
    void decodedInSlices_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("minSlices"); // Decoding events at least; 0: none
        QTest::newRow("a few records: at once") << flashReplyOf(5, 2) << 0;
        QTest::newRow("no records") << QByteArray("nothing\r\nOK\n") << 0;
        QTest::newRow("many short lines: cut by count")
            << flashReplyOf(int(Session::decodeSliceLines * 5 / 2), 0) << 3;
        // Fewer lines than a slice holds, but long ones: 160 KB.
        QTest::newRow("long lines: cut by size") << flashReplyOf(int(Session::decodeSliceLines / 4), 40) << 3;
    }

    void decodedInSlices()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, minSlices);
        LogCapture::clear();
        const RecordList oneShot = parseFlashReply(reply);
        const QStringList oneShotLog = LogCapture::lines();

        Talk t;
        QVERIFY(t.unlock());
        QCOMPARE(t.session.request(t.now, Session::Operation::ReadFlash), Session::Outcome::Started);
        t.take();
        const int last = int(reply.lastIndexOf("\r\n"));
        t.feed(reply.left(last));
        LogCapture::clear();
        t.feed(reply.mid(last));
        if (minSlices == 0) {
            QCOMPARE(t.count(Session::Event::RecordsRead), 1);
        } else {
            QCOMPARE(t.count(Session::Event::RecordsRead), 0);
            QCOMPARE(t.session.state(), Session::State::Reading);
            QCOMPARE(t.session.wakeAt(), t.now);
            // Still the read's: another request is busy, late bytes are dropped.
            LinkFailure why = LinkFailure::None;
            QCOMPARE(t.session.request(t.now, Session::Operation::DumpConfig, {}, &why),
                     Session::Outcome::Refused);
            QCOMPARE(why, LinkFailure::Busy);
        }
        for (int wakes = 0; t.count(Session::Event::RecordsRead) == 0; ++wakes) {
            QVERIFY2(wakes <= reply.size(), "the decoding does not end");
            QCOMPARE(t.session.wakeAt(), t.now);
            t.session.tick(t.now);
            t.take();
        }
        QCOMPARE(t.session.state(), Session::State::Ready);
        QCOMPARE(t.session.wakeAt(), qint64(-1));

        QList<QPair<qint64, qint64>> told;
        bool bytesAfterDecoding = false;
        for (const Session::Event &event : qAsConst(t.events)) {
            if (event.kind == Session::Event::Decoding)
                told.append({event.done, event.total});
            if (event.kind == Session::Event::Progress && !told.isEmpty())
                bytesAfterDecoding = true;
        }
        QVERIFY(!bytesAfterDecoding);
        QCOMPARE(t.events.last().kind, Session::Event::RecordsRead);
        if (minSlices == 0) {
            QVERIFY(told.isEmpty());
        } else {
            QVERIFY2(told.size() >= minSlices, qPrintable(QString::number(told.size())));
            const qint64 total = reply.count("Record");
            qint64 before = 0;
            for (const auto &step : qAsConst(told)) {
                QCOMPARE(step.second, total);
                QVERIFY(step.first > before);
                QVERIFY(step.first - before <= Session::decodeSliceLines);
                before = step.first;
            }
            QCOMPARE(told.last(), qMakePair(total, total));
        }
        QCOMPARE(recordsText(t.last(Session::Event::RecordsRead)->records), recordsText(oneShot));
        // The log as the one-shot parse's, but for the refused request's line.
        QStringList log = linesAfterResponse(LogCapture::lines());
        const QStringList refusals =
            log.filter(QRegularExpression(QStringLiteral("^DBG default: Request refused: ")));
        QCOMPARE(refusals.size(), minSlices > 0 ? 1 : 0);
        log.removeAll(refusals.value(0));
        QCOMPARE(log, oneShotLog);
    }

    // Whatever ends a read while its records are decoded ends it once: no
    // more slices, no records, the one outcome named; late bytes meanwhile
    // are dropped and the decoding goes on.
    void endedWhileDecoding_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("expected"); // ending events, in order
        QTest::addColumn<Session::State>("finally");
        QTest::newRow("closed") << "close" << QStringList{"abandoned NotConnected", "port closed"}
                                << Session::State::Closed;
        QTest::newRow("port failed") << "port" << QStringList{"port closed", "abandoned WentAway"}
                                     << Session::State::Closed;
        QTest::newRow("dropped for a new connection")
            << "drop" << QStringList{"abandoned NotConnected", "port closed"} << Session::State::Closed;
        QTest::newRow("late bytes") << "late" << QStringList{"records"} << Session::State::Ready;
    }

    void endedWhileDecoding()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, expected);
        QFETCH(Session::State, finally);
        const QByteArray reply = flashReplyOf(int(Session::decodeSliceLines * 4), 0);
        Talk t;
        QVERIFY(t.unlock());
        t.session.request(t.now, Session::Operation::ReadFlash);
        t.take();
        t.written();
        t.feed(reply);
        t.session.tick(t.now);
        t.take();
        QCOMPARE(t.count(Session::Event::Decoding), 2);
        QCOMPARE(t.count(Session::Event::RecordsRead), 0);
        const int before = t.events.size();

        if (how == "close") {
            t.session.close(t.now);
            t.take();
            QCOMPARE(t.written(), lock);
            t.feed("OK\r\n");
        } else if (how == "port") {
            t.session.portFailed(t.now);
            t.take();
        } else if (how == "drop") {
            t.session.drop(LinkFailure::NotConnected);
            t.take();
        } else {
            t.feed("OK\n");
            QVERIFY(LogCapture::lines().contains("DBG default: Late bytes dropped:  3"));
        }
        // A wake-up that was already due changes nothing. Time enough for
        // every slice and LOCK's answer; the session never asks to be woken
        // at once without getting on.
        t.session.tick(t.now);
        t.take();
        for (int wakes = 0; t.session.wakeAt() >= 0 && t.session.wakeAt() <= t.now; ++wakes) {
            QVERIFY2(wakes <= reply.size(), "woken at once, again and again");
            t.session.tick(t.now);
            t.take();
        }
        t.pass(Wire::lockAnswerMs + Wire::replyInactivityMs);

        QStringList endings;
        for (int i = before; i < t.events.size(); ++i) {
            const Session::Event &event = t.events.at(i);
            switch (event.kind) {
            case Session::Event::RecordsRead:
                endings << QStringLiteral("records");
                break;
            case Session::Event::Abandoned:
                endings << QStringLiteral("abandoned ") + failureName(event.failure);
                break;
            case Session::Event::PortClosed:
                endings << QStringLiteral("port closed");
                break;
            case Session::Event::Decoding:
                QCOMPARE(how, QStringLiteral("late"));
                break;
            default:
                break;
            }
        }
        QCOMPARE(endings, expected);
        QCOMPARE(t.session.state(), finally);
        QCOMPARE(t.written(), QByteArray());
        if (how == "late")
            QCOMPARE(t.last(Session::Event::RecordsRead)->records.size(), parseFlashReply(reply).size());
    }

    void dumpConfig_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("two lines") << QList<QByteArray>{"PERIPH:BUZZER 1\nMEAS:MAX", "DIST 150\nO", "K\n"}
                                   << true << QStringList{"PERIPH:BUZZER 1", "MEAS:MAXDIST 150"};
        QTest::newRow("CR stays") << QList<QByteArray>{"PERIPH:BUZZER 1\r\nOK\n"} << true
                                  << QStringList{"PERIPH:BUZZER 1\r"};
        QTest::newRow("only OK") << QList<QByteArray>{"OK\n"} << true << QStringList{};
        QTest::newRow("no line feed") << QList<QByteArray>{"OK "} << true << QStringList{};
        QTest::newRow("OK CR LF waits")
            << QList<QByteArray>{"PERIPH:BUZZER 1\r\n", "OK\r\n"} << false << QStringList{};
    }

    void dumpConfig()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, complete);
        QFETCH(QStringList, lines);
        Talk t;
        QVERIFY(t.unlock());
        QCOMPARE(t.session.request(t.now, Session::Operation::DumpConfig), Session::Outcome::Started);
        t.take();
        QCOMPARE(t.written(), QByteArray(Wire::dumpConfig));
        for (const QByteArray &chunk : chunks)
            t.feed(chunk, 30);
        t.pass(100);
        QCOMPARE(t.count(Session::Event::ConfigRead), complete ? 1 : 0);
        if (complete)
            QCOMPARE(t.last(Session::Event::ConfigRead)->lines, lines);
    }

    // Each answered line judges the line last written: accepted lines are
    // followed by the next, a line refused with "!CMD ERRER" and LF is
    // written again; pieces of an answer count once, when its line ends.
    void saveWalk()
    {
        Talk t;
        QVERIFY(t.unlock());
        t.session.request(t.now, Session::Operation::SaveConfig,
                          {QStringLiteral("PERIPH:BUZZER 1\r\n"), QStringLiteral("MEAS:MAXDIST 150\r\n")});
        t.take();
        QCOMPARE(t.written(), QByteArray("PERIPH:BUZZER 1\r\n"));
        struct Step
        {
            QByteArray answer;
            int verdicts;
            QByteArray written;
        };
        const QList<Step> steps = {
            {"OK\r", 0, ""},
            {"\n", 1, "MEAS:MAXDIST 150\r\n"},
            {"!CMD ERRER\n", 1, "MEAS:MAXDIST 150\r\n"},
            {"!CMD ERR", 0, ""},
            {"ER\n", 1, "MEAS:MAXDIST 150\r\n"}, // the third and last try
            {"OK\r\n", 1, "CONFIG:SAVE\r\n"},
            {"OK\r\n", 1, ""},
            {"stray\r\n", 0, ""},
        };
        for (const Step &step : steps) {
            LogCapture::clear();
            t.feed(step.answer);
            t.pass(100);
            QCOMPARE(t.written(), step.written);
            QCOMPARE(countLines("DBG default: ==================================="), step.verdicts);
        }
        QCOMPARE(t.count(Session::Event::Saved), 1);
        QCOMPARE(t.session.state(), Session::State::Ready);
        QCOMPARE(t.count(Session::Event::Abandoned), 0);
    }

    // A line refused at every try ends the save before CONFIG:SAVE, named.
    void saveRefusedLine()
    {
        Talk t;
        QVERIFY(t.unlock());
        t.session.request(t.now, Session::Operation::SaveConfig,
                          {QStringLiteral("MEAS:MAXDIST 150\r\n"), QStringLiteral("PERIPH:BUZZER 1\r\n")});
        t.take();
        QByteArray wire;
        for (int i = 0; i < 3; ++i) {
            t.pass(Wire::settleMs + 1);
            wire += t.written();
            t.feed("!CMD ERRER\n");
        }
        t.pass(Wire::settleMs + 1);
        QCOMPARE(t.count(Session::Event::SaveRefused), 1);
        QCOMPARE(t.last(Session::Event::SaveRefused)->refusedLine, QStringLiteral("MEAS:MAXDIST 150"));
        QCOMPARE(wire, QByteArray("MEAS:MAXDIST 150\r\n").repeated(3));
        t.pass(200);
        QCOMPARE(t.written(), QByteArray());
        QCOMPARE(t.count(Session::Event::Saved) + t.count(Session::Event::Abandoned), 0);
        QCOMPARE(t.session.state(), Session::State::Ready);
    }

    void saveStopsAtAnEmptyLine()
    {
        Talk t;
        QVERIFY(t.unlock());
        LogCapture::clear();
        t.session.request(t.now, Session::Operation::SaveConfig,
                          {QString(), QStringLiteral("MEAS:MAXDIST 150\r\n")});
        t.take();
        t.pass(100);
        QCOMPARE(t.written(), QByteArray());
        QVERIFY(LogCapture::lines().contains("DBG default: Writing \"\" 0"));
        t.feed("OK\r\n");
        t.pass(150);
        QCOMPARE(t.written(), QByteArray());
    }

    // A save whose line is never answered ends like a silent read.
    void saveSilenceAbandons()
    {
        Talk t(timingWith(&Session::Timing::inactivityMs, 300));
        QVERIFY(t.unlock());
        t.session.request(t.now, Session::Operation::SaveConfig,
                          {QStringLiteral("MEAS:MAXDIST 150\r\n"), QStringLiteral("PERIPH:BUZZER 1\r\n")});
        t.take();
        QCOMPARE(t.written(), QByteArray("MEAS:MAXDIST 150\r\n"));
        t.feed("OK\r\n");
        t.pass(Wire::settleMs + 1);
        QCOMPARE(t.written(), QByteArray("PERIPH:BUZZER 1\r\n"));
        t.pass(300);
        QCOMPARE(t.count(Session::Event::Abandoned), 1);
        QCOMPARE(t.last(Session::Event::Abandoned)->failure, LinkFailure::NoAnswer);
        QCOMPARE(t.session.state(), Session::State::Ready);
        t.pass(100);
        QCOMPARE(t.written(), QByteArray()); // no CONFIG:SAVE
    }

    // Bytes after a NUL can never complete the reply: they do not keep it
    // alive, and the silence rule ends it while they still come.
    void frozenReplyAbandons()
    {
        Talk t(timingWith(&Session::Timing::inactivityMs, 400));
        QVERIFY(t.unlock());
        t.session.request(t.now, Session::Operation::ReadFlash);
        t.take();
        t.feed(workedLine + QByteArray("\0", 1));
        const qint64 feedingFrom = t.now;
        while (t.count(Session::Event::Abandoned) == 0 && t.now - feedingFrom < 5000) {
            t.pass(49);
            t.feed(workedLine);
        }
        QCOMPARE(t.count(Session::Event::Abandoned), 1);
        QCOMPARE(t.last(Session::Event::Abandoned)->failure, LinkFailure::NoAnswer);
        QCOMPARE(t.count(Session::Event::RecordsRead), 0);
        QCOMPARE(t.session.state(), Session::State::Ready);
    }

    // --- Whole conversations ---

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

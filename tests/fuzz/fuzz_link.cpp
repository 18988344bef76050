// The link's session driven as its transport drives it, by steps the input
// chooses. Each step is an action byte (modulo the number of actions) and
// its operands:
//   Bytes n <n bytes>  bytes read from the port (only while it is open)
//   Tick ms            time passes by 0..255 ms
//   Wait t             time passes by (t + 1) * 100 ms
//   ReadFlash, DumpConfig
//   SaveConfig n       a save of the first n % 4 set lines below
//   PortFailed         a read or resource error (only while the port is open)
//   Close              the user ends the connection
//   Connect            a new connection (the old one dropped first)
//   Flood              filler bytes: past the largest reply while one is
//                      collected (once per input), else 64 KiB
// The session starts connected (start at time 0) and is woken whenever it
// asked to be; at the end it is closed. Checked:
// - a collected reply ends exactly when the classic completion pattern says
//   it is complete, with what it holds (a READFLASH reply's records once the
//   slices of its decoding, due at once, have run); READFLASH's progress
//   counts exactly the bytes collected, its decoding's progress only grows
//   and ends at its total; a reply past Wire::maxReplyBytes ends at once;
// - each accepted request ends in exactly one ending event of its kind, a
//   refused one in none, and a refusal gives the right reason;
// - the states reported are the session's; a failed connection is closed; a
//   close is done once LOCK's answer time has passed; a closed session has
//   closed its port, writes nothing and asks for no wake-up.

#include "flashoracle.h"
#include "fuzzsupport.h"
#include "linksteps.h"

#include "link/record.h"
#include "link/session.h"
#include "link/wire.h"

namespace {

using Step = LinkStep;

const QStringList setLines{QStringLiteral("PERIPH:BUZZER 1\r\n"), QStringLiteral("MEAS:MAXDIST 150\r\n"),
                           QStringLiteral("LORA:APPKEY 00112233445566778899AABBCCDDEEFF\r\n")};

// The fuzz settings' secrets (Fuzz::init writes the same).
LinkSettings settings()
{
    LinkSettings s;
    s.unlockKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    s.unlockPassphrase = "fuzzphrase-16chr";
    return s;
}

class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : data(data)
        , size(size)
    {}
    bool atEnd() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    QByteArray bytes(size_t n)
    {
        n = qMin(n, size - at);
        const QByteArray out(reinterpret_cast<const char *>(data + at), int(n));
        at += n;
        return out;
    }

private:
    const uint8_t *data;
    size_t size;
    size_t at = 0;
};

class Driver
{
public:
    Driver()
    {
        portOpen = true;
        session.start(now, settings());
        take(true);
        check();
    }

    void bytes(const QByteArray &chunk)
    {
        if (!portOpen || chunk.isEmpty())
            return;
        const bool collecting = state == Session::State::Reading;
        if (collecting) {
            reply.append(chunk);
            collected += chunk.size();
        }
        session.received(now, chunk);
        take(true);
        if (!collecting)
            return;
        // The decoding's slices, as the transport's timer runs them.
        QList<Session::Event> ended = endings;
        for (int slices = 0; ended.isEmpty() && session.wakeAt() >= 0 && session.wakeAt() <= now; ++slices) {
            if (slices > reply.size())
                Fuzz::fail("the decoding asks to be woken at once, again and again", reply);
            session.tick(now);
            take(true);
            ended += endings;
        }
        endings = ended;
        const bool complete = FlashOracle::complete(reply);
        if (!complete) {
            if (!endings.isEmpty())
                Fuzz::fail("a reply ended that the pattern says is incomplete", reply);
            return;
        }
        if (endings.size() != 1)
            Fuzz::fail("a complete reply did not end its request once", reply);
        const Session::Event &end = endings.first();
        if (end.kind == Session::Event::RecordsRead) {
            if (!FlashOracle::sameRecords(end.records, FlashOracle::parse(reply)))
                Fuzz::fail("RecordsRead carries other records than the reply", reply);
        } else if (end.kind == Session::Event::ConfigRead) {
            const int nul = reply.indexOf('\0');
            QStringList want = QString::fromUtf8(nul < 0 ? reply : reply.left(nul)).split(QLatin1Char('\n'));
            want.removeLast(); // after the line feed that ends the "OK" line
            if (!want.isEmpty())
                want.removeLast(); // the "OK" line
            if (end.lines != want)
                Fuzz::fail("ConfigRead carries other lines than the reply", reply);
        } else {
            Fuzz::fail("a complete reply ended otherwise than read", reply);
        }
    }

    // Time passes to `to`; the session is woken each time it asked to be.
    void advance(qint64 to)
    {
        int spins = 0;
        for (;;) {
            const qint64 at = session.wakeAt();
            if (at < 0 || at > to)
                break;
            if (at <= now) {
                if (++spins > 100)
                    Fuzz::fail("the session asks to be woken at once, again and again");
            } else {
                spins = 0;
                now = at;
            }
            const bool wasOpen = portOpen;
            session.tick(now);
            take(wasOpen);
        }
        now = to;
    }

    void request(Session::Operation operation, const QStringList &lines = QStringList())
    {
        const Session::State before = state;
        const bool wasOpen = open;
        if (!wasOpen) {
            open = true;
            openOperation = operation;
            openLines = lines;
        }
        LinkFailure why = LinkFailure::None;
        const Session::Outcome outcome = session.request(now, operation, lines, &why);
        using S = Session::State;
        using O = Session::Outcome;
        if (before == S::Closed || before == S::Locking) {
            if (outcome != O::Refused || why != LinkFailure::NotConnected)
                Fuzz::fail("a request without a connection not refused as not connected");
        } else if (wasOpen) {
            if (outcome != O::Refused || why != LinkFailure::Busy)
                Fuzz::fail("a second request not refused as busy");
        } else if (outcome != (before == S::Ready ? O::Started : O::AwaitingUnlock)) {
            Fuzz::fail("a request not taken as its state says");
        }
        if (outcome == O::Refused && !wasOpen)
            open = false;
        take(portOpen);
    }

    void portFailed()
    {
        if (!portOpen)
            return;
        session.portFailed(now);
        take(true);
        if (state != Session::State::Closed || portOpen)
            Fuzz::fail("a port failure left the session open");
    }

    void close()
    {
        session.close(now);
        take(portOpen);
        if (state == Session::State::Locking && closeBy < 0)
            closeBy = now + timing.lockMs;
    }

    void connect()
    {
        if (portOpen || state != Session::State::Closed) {
            session.drop(LinkFailure::NotConnected);
            take(portOpen);
            if (state != Session::State::Closed || portOpen || open)
                Fuzz::fail("a dropped session is not closed");
        }
        closeBy = -1;
        portOpen = true;
        session.start(now, settings());
        take(true);
    }

    void flood()
    {
        if (!portOpen)
            return;
        if (state != Session::State::Reading || flooded) {
            bytes(QByteArray(64 * 1024, 'x'));
            return;
        }
        // Filler never completes a reply: its text ends in it, or at a NUL
        // before it.
        flooded = true;
        const QByteArray filler(4 << 20, 'x');
        while (collected <= Wire::maxReplyBytes) {
            collected += filler.size();
            session.received(now, filler);
            take(true);
            if (collected <= Wire::maxReplyBytes && !endings.isEmpty())
                Fuzz::fail("a reply within the limit ended in filler");
        }
        if (endings.size() != 1 || endings.first().kind != Session::Event::Abandoned ||
            endings.first().failure != LinkFailure::TooLong)
            Fuzz::fail("a reply past the limit was not abandoned as too long");
    }

    // After every step: what the events said matches the session.
    void check()
    {
        using S = Session::State;
        if (session.state() != state)
            Fuzz::fail("the state differs from the one reported");
        if (open && (state == S::Closed || state == S::Locking))
            Fuzz::fail("a request outlived its connection");
        if ((state == S::Reading || state == S::Saving) && !open)
            Fuzz::fail("an operation under way that nobody asked for");
        if (portOpen != (state != S::Closed))
            Fuzz::fail("the port is not open exactly while the session is");
        if (state == S::Closed && session.wakeAt() >= 0)
            Fuzz::fail("a closed session asks to be woken");
        if (state != S::Closed && closeBy >= 0 && now >= closeBy)
            Fuzz::fail("not closed once LOCK's answer time has passed");
        if (state == S::Closed)
            closeBy = -1;
    }

    void finish()
    {
        close();
        advance(now + timing.lockMs);
        check();
        if (state != Session::State::Closed || open)
            Fuzz::fail("a close did not end the session");
    }

    qint64 now = 0;

private:
    void take(bool portWasOpen)
    {
        endings.clear();
        if (!session.takeWrites().isEmpty() && !portWasOpen)
            Fuzz::fail("bytes to write while the port is closed");
        for (const Session::Event &event : session.takeEvents()) {
            switch (event.kind) {
            case Session::Event::StateChanged:
                state = event.state;
                if (state == Session::State::Reading) {
                    if (!open || openOperation == Session::Operation::SaveConfig)
                        Fuzz::fail("reading for no read request");
                    reply.clear();
                    collected = 0;
                    decoded = 0;
                    decodeTotal = -1;
                }
                if (state == Session::State::Saving &&
                    (!open || openOperation != Session::Operation::SaveConfig))
                    Fuzz::fail("saving for no save request");
                break;
            case Session::Event::Probing:
                if (state != Session::State::Probing)
                    Fuzz::fail("probing reported in another state");
                break;
            case Session::Event::Unlocked:
                break;
            case Session::Event::ConnectionFailed:
                if (state != Session::State::Closed || event.failure == LinkFailure::None)
                    Fuzz::fail("a failed connection without its reason or still open");
                break;
            case Session::Event::Progress:
                if (state != Session::State::Reading || openOperation != Session::Operation::ReadFlash ||
                    event.bytes != collected)
                    Fuzz::fail("progress other than the bytes collected", reply);
                break;
            case Session::Event::Decoding:
                if (state != Session::State::Reading || openOperation != Session::Operation::ReadFlash ||
                    !FlashOracle::complete(reply) || event.done <= decoded || event.done > event.total ||
                    (decodeTotal >= 0 && event.total != decodeTotal))
                    Fuzz::fail("decoding progress that goes back or past its total", reply);
                decoded = event.done;
                decodeTotal = event.total;
                break;
            case Session::Event::RecordsRead:
                if (decodeTotal >= 0 && decoded != decodeTotal)
                    Fuzz::fail("records read before their decoding's progress reached the total", reply);
                end(event);
                break;
            case Session::Event::ConfigRead:
            case Session::Event::Saved:
            case Session::Event::SaveRefused:
            case Session::Event::Abandoned:
                end(event);
                break;
            case Session::Event::PortClosed:
                portOpen = false;
                break;
            }
        }
    }

    void end(const Session::Event &event)
    {
        if (!open)
            Fuzz::fail("an ending without an accepted request");
        open = false;
        endings.append(event);
        using E = Session::Event;
        using Op = Session::Operation;
        switch (event.kind) {
        case E::RecordsRead:
            if (openOperation != Op::ReadFlash)
                Fuzz::fail("records read for another request");
            break;
        case E::ConfigRead:
            if (openOperation != Op::DumpConfig)
                Fuzz::fail("configuration read for another request");
            break;
        case E::Saved:
            if (openOperation != Op::SaveConfig)
                Fuzz::fail("saved for another request");
            break;
        case E::SaveRefused: {
            QStringList sent;
            for (QString line : openLines + QStringList{QString::fromLatin1(Wire::saveConfig)})
                sent << line.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
            if (openOperation != Op::SaveConfig || !sent.contains(event.refusedLine))
                Fuzz::fail("a refused line that was not sent", event.refusedLine.toUtf8());
            break;
        }
        default:
            if (event.failure == LinkFailure::None)
                Fuzz::fail("abandoned without a reason");
            break;
        }
    }

    Session::Timing timing = Session::Timing::standard();
    Session session{timing};
    Session::State state = Session::State::Closed; // as the events told
    bool portOpen = false;

    // The accepted request that has not ended.
    bool open = false;
    Session::Operation openOperation = Session::Operation::ReadFlash;
    QStringList openLines;
    QList<Session::Event> endings; // of the last call

    // The reply collected since the state became Reading.
    QByteArray reply;
    qint64 collected = 0;
    // Its decoding's progress as told: done of total (-1 before any).
    qint64 decoded = 0;
    qint64 decodeTotal = -1;
    bool flooded = false;

    qint64 closeBy = -1; // closed by then after a close
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::init();
    Input input(data, size);
    Driver driver;
    while (!input.atEnd()) {
        switch (Step(input.byte() % uint8_t(Step::Count))) {
        case Step::Bytes:
            driver.bytes(input.bytes(input.byte()));
            break;
        case Step::Tick:
            driver.advance(driver.now + input.byte());
            break;
        case Step::Wait:
            driver.advance(driver.now + (input.byte() + 1) * 100);
            break;
        case Step::ReadFlash:
            driver.request(Session::Operation::ReadFlash);
            break;
        case Step::DumpConfig:
            driver.request(Session::Operation::DumpConfig);
            break;
        case Step::SaveConfig:
            driver.request(Session::Operation::SaveConfig, setLines.mid(0, input.byte() % 4));
            break;
        case Step::PortFailed:
            driver.portFailed();
            break;
        case Step::Close:
            driver.close();
            break;
        case Step::Connect:
            driver.connect();
            break;
        case Step::Flood:
            driver.flood();
            break;
        case Step::Count:
            break;
        }
        driver.check();
    }
    driver.finish();
    return 0;
}

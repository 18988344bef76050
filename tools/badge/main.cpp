// kinetrace-badge: a simulated badge on a pseudo-terminal, to try and test
// the tool without hardware.

#include "badge.h"
#include "stablelink.h"

#include "base/programsettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A signal handler may safely write little more than a flag of this type. The main loop tests it
// once per round.
volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}

void note(const QString &text)
{
    // Log lines go to standard error because standard output is reserved for the terminal's path,
    // which a calling program reads.
    std::fprintf(stderr, "kinetrace-badge: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Ends the program with status 2, whereas an ordered stop returns 0. std::exit does not run the
// destructors of main()'s local objects.
[[noreturn]] void fail(const QString &text)
{
    note(text);
    std::exit(2);
}

// One piece of output, written when its time has come.
struct Chunk
{
    // An empty array is valid: the hang-up marker carries no bytes, and a split after 0 bytes
    // gives an empty first piece.
    QByteArray bytes;
    // Milliseconds on the clock that main() starts just before its loop, not a time of day.
    qint64 dueMs = 0;
    bool hangUpAfter = false;
    qsizetype written = 0; // a large reply leaves in many writes
};

// The raw string begins with a line break, which main() trims before handing the text to the
// parser.
const char helpText[] = R"(
Plays the Kinetrace badge on a pseudo-terminal. The first line on standard
output is the terminal's path (for devicePort=); everything else is logged on
standard error. Stops on SIGTERM or SIGINT.

The badge answers the probe "a" with OK, checks the 32 passphrase bytes
(initialization vector and AES-128-CTR ciphertext of unlockPassphrase under
unlockKey, both read from the settings file) when "\r\nUNLOCK\r\n" follows,
answers "BOARD RozAvi" or "UNLOCK FAILED", and when unlocked serves
"READFLASH\r\n" (lines "Record <n>: <hex>"), "CONFIG?\r\n" (one "KEY VALUE"
line per key), the set lines "KEY value\r\n" of the ten writable keys and
"CONFIG:SAVE\r\n". Locked, or for anything it does not know, it answers
"!CMD ERRER". "\r\nLOCK\r\n" locks it again. --unlock-delay, --refuse-key
and --split-control make it slow to unlock, refuse one key's set lines, or
cut its one-line answers in two.

Records file (--records, also written by --dump-records):
  {"records": [{"seq": 1, "myTag": 1010, "packets": [{"rfTag": 21,
    "duration": 10, "year": 2026, "month": 4, "day": 10, "hour": 20,
    "minute": 46}]}, {"hex": "0700 2A00 ..."}]}
  A packet may give "timestamp1" in place of day, hour and minute; a "hex"
  record is sent as those bytes, whatever they are.

Configuration file (--config): {"PERIPH:BUZZER": "1", "MEAS:MAXDIST": "150",
  ...}; keys left out keep the defaults, a null value leaves the key out of
  the badge's reply. --config-out writes the same form on every CONFIG:SAVE
  (every key but LORA:APPKEY, which is never written or printed).

--received-out records what the tool sent once the badge was unlocked, line
by line, bytes as they came: set lines, CONFIG:SAVE, CONFIG?, READFLASH.)";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kinetrace-badge"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(helpText).trimmed());
    parser.addHelpOption();
    // Several badges in a row on one path (the command line's watch).
    const QCommandLineOption linkOpt(
        QStringLiteral("link"),
        QStringLiteral("Keep a symbolic link at this path pointing at the badge's terminal while it runs; "
                       "removed when it stops, as an unplugged badge's port goes away."),
        QStringLiteral("path"));
    const QCommandLineOption serialOpt(QStringLiteral("serial"),
                                       QStringLiteral("The badge's serial number (SYSTEM:SERIALID)."),
                                       QStringLiteral("id"));
    parser.addOptions({linkOpt, serialOpt});
    const QCommandLineOption settingsOpt(
        QStringLiteral("settings"),
        QStringLiteral("Settings file with unlockKey and unlockPassphrase "
                       "(default: KINETRACE_SETTINGS, else the system file)."),
        QStringLiteral("file"));
    const QCommandLineOption recordsOpt(QStringLiteral("records"), QStringLiteral("Records to serve (JSON)."),
                                        QStringLiteral("file"));
    const QCommandLineOption countOpt(QStringLiteral("count"),
                                      QStringLiteral("Generate this many records (default 300)."),
                                      QStringLiteral("n"), QStringLiteral("300"));
    const QCommandLineOption seedOpt(
        QStringLiteral("seed"), QStringLiteral("Seed of the generated records and noise (default 2026)."),
        QStringLiteral("s"), QStringLiteral("2026"));
    const QCommandLineOption dumpRecordsOpt(QStringLiteral("dump-records"),
                                            QStringLiteral("Write the records served to this file (JSON)."),
                                            QStringLiteral("file"));
    const QCommandLineOption configOpt(
        QStringLiteral("config"), QStringLiteral("Starting configuration (JSON)."), QStringLiteral("file"));
    const QCommandLineOption configOutOpt(
        QStringLiteral("config-out"), QStringLiteral("Write the configuration here on every CONFIG:SAVE."),
        QStringLiteral("file"));
    const QCommandLineOption chunkOpt(
        QStringLiteral("chunk"),
        QStringLiteral("Send replies in pieces of n bytes. The tool judges the probe, "
                       "unlock and save replies piece by piece, so below 16 "
                       "it no longer sees \"BOARD RozAvi\" whole."),
        QStringLiteral("n"));
    const QCommandLineOption chunkDelayOpt(QStringLiteral("chunk-delay"),
                                           QStringLiteral("Pause between pieces (default 10 ms)."),
                                           QStringLiteral("ms"), QStringLiteral("10"));
    const QCommandLineOption wholeUnlockOpt(
        QStringLiteral("whole-unlock-replies"),
        QStringLiteral("With --chunk, still answer the probe and the unlock in one piece (the tool looks "
                       "for their markers chunk by chunk)."));
    const QCommandLineOption replyDelayOpt(
        QStringLiteral("reply-delay"),
        QStringLiteral("Start each reply this long after its command, as a slow line would (default 0)."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption silentOpt(QStringLiteral("silent"), QStringLiteral("Never answer anything."));
    const QCommandLineOption silentAfterUnlockOpt(QStringLiteral("silent-after-unlock"),
                                                  QStringLiteral("Answer the unlock, then nothing."));
    const QCommandLineOption errerOpt(QStringLiteral("errer"),
                                      QStringLiteral("Answer the first k unlocks with \"!CMD ERRER\"."),
                                      QStringLiteral("k"), QStringLiteral("0"));
    const QCommandLineOption garbageOpt(
        QStringLiteral("garbage"), QStringLiteral("Mix lines of random non-protocol bytes into replies."));
    const QCommandLineOption nulOpt(
        QStringLiteral("nul"), QStringLiteral("Put a NUL byte in front of every reply after the probe and "
                                              "the unlock."));
    const QCommandLineOption hangupAfterOpt(
        QStringLiteral("hangup-after"),
        QStringLiteral("Close the terminal and exit after this many reply bytes (counted from the start, or "
                       "from the reply of the --hangup-on command)."),
        QStringLiteral("bytes"));
    const QCommandLineOption hangupOnOpt(
        QStringLiteral("hangup-on"),
        QStringLiteral(
            "Hang up while answering this command: a, UNLOCK, READFLASH, CONFIG?, CONFIG:SAVE or a "
            "key (default: before the first byte of its reply)."),
        QStringLiteral("cmd"));
    const QCommandLineOption unlockDelayOpt(
        QStringLiteral("unlock-delay"),
        QStringLiteral("Answer each UNLOCK this long after it came, as a badge slow to check the passphrase "
                       "would (default 0)."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption refuseKeyOpt(
        QStringLiteral("refuse-key"),
        QStringLiteral("Answer every set line of this key with \"!CMD ERRER\"."), QStringLiteral("key"));
    const QCommandLineOption keepKeyOpt(
        QStringLiteral("keep-key"),
        QStringLiteral("Answer every set line of this key \"OK\" but keep the value it had, as a badge that "
                       "clamps would."),
        QStringLiteral("key"));
    const QCommandLineOption splitControlOpt(
        QStringLiteral("split-control"),
        QStringLiteral("Send each one-line answer (probe, unlock, set line, CONFIG:SAVE) in two pieces, the "
                       "first n bytes and the rest, --chunk-delay apart."),
        QStringLiteral("n"));
    const QCommandLineOption silentAfterSetsOpt(
        QStringLiteral("silent-after-sets"),
        QStringLiteral("Answer the first n set lines, then nothing at all (not even CONFIG:SAVE)."),
        QStringLiteral("n"));
    const QCommandLineOption receivedOutOpt(
        QStringLiteral("received-out"),
        QStringLiteral("Append every line received while unlocked to this file, as received (line end "
                       "included)."),
        QStringLiteral("file"));
    const QCommandLineOption stdinOpt(QStringLiteral("exit-on-stdin-eof"),
                                      QStringLiteral("Exit when standard input closes."));
    // An option must be in one of the two addOptions() calls before process() runs, or the command
    // line that uses it is refused.
    parser.addOptions({settingsOpt,
                       recordsOpt,
                       countOpt,
                       seedOpt,
                       dumpRecordsOpt,
                       configOpt,
                       configOutOpt,
                       chunkOpt,
                       chunkDelayOpt,
                       wholeUnlockOpt,
                       replyDelayOpt,
                       silentOpt,
                       silentAfterUnlockOpt,
                       errerOpt,
                       garbageOpt,
                       nulOpt,
                       hangupAfterOpt,
                       hangupOnOpt,
                       unlockDelayOpt,
                       refuseKeyOpt,
                       splitControlOpt,
                       silentAfterSetsOpt,
                       receivedOutOpt,
                       stdinOpt,
                       keepKeyOpt});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        fail(QStringLiteral("unexpected argument %1 (see --help)").arg(parser.positionalArguments().first()));

    // An empty or malformed value fails like one out of range. Options without a default, such as
    // --chunk, must therefore be tested with isSet() before they are read through this.
    auto number = [&parser](const QCommandLineOption &opt, qint64 min, qint64 max) {
        bool ok = false;
        const qint64 v = parser.value(opt).toLongLong(&ok);
        if (!ok || v < min || v > max)
            fail(QStringLiteral("--%1 must be a number from %2 to %3")
                     .arg(opt.names().first())
                     .arg(min)
                     .arg(max));
        return v;
    };

    const ProgramSettings settings(parser.isSet(settingsOpt) ? parser.value(settingsOpt)
                                                             : ProgramSettings::defaultPath());
    QByteArray key, passphrase;
    QString error;
    if (!settings.unlockKey(&key, &error) || !settings.unlockPassphrase(&passphrase, &error))
        fail(error);

    BadgeConfig config;
    if (parser.isSet(configOpt) && !config.load(parser.value(configOpt), &error))
        fail(error);

    // This comes after load() so that the command line wins over a serial number in the
    // configuration file.
    if (parser.isSet(serialOpt))
        config.setSerialId(parser.value(serialOpt));

    const quint32 seed = quint32(number(seedOpt, 0, 0xFFFFFFFFLL));
    QList<BadgeRecord> records;
    if (parser.isSet(recordsOpt)) {
        if (!BadgeRecords::load(parser.value(recordsOpt), &records, &error))
            fail(error);
    } else {
        // The generated records carry the low 16 bits of the configured SENSOR:TAGID as their own
        // tag, so the configuration has to be complete before this point. With the default tag
        // that is 1010.
        records = BadgeRecords::generate(int(number(countOpt, 0, 1000000)), seed, config.uniqueId());
    }
    if (parser.isSet(dumpRecordsOpt) && !BadgeRecords::save(parser.value(dumpRecordsOpt), records, &error))
        fail(error);

    Badge::Faults faults;
    faults.silent = parser.isSet(silentOpt);
    faults.silentAfterUnlock = parser.isSet(silentAfterUnlockOpt);
    faults.errer = int(number(errerOpt, 0, 1000000));
    faults.garbage = parser.isSet(garbageOpt);
    faults.nul = parser.isSet(nulOpt);
    faults.hangupOn = parser.value(hangupOnOpt);
    // Set only when the option is given, because 0 is a meaningful value here (not even the first
    // set line is answered) and cannot stand for "off".
    if (parser.isSet(silentAfterSetsOpt))
        faults.silentAfterSets = int(number(silentAfterSetsOpt, 0, 1000000));
    faults.refuseKey = parser.value(refuseKeyOpt);
    faults.keepKey = parser.value(keepKeyOpt);
    const int unlockDelay = int(number(unlockDelayOpt, 0, 600000));
    // -1 means no splitting, since 0 is a legal place to cut. For chunkSize below, 0 can mean
    // "off" because the smallest size allowed is 1.
    const int splitControl = parser.isSet(splitControlOpt) ? int(number(splitControlOpt, 0, 1 << 20)) : -1;
    const int chunkSize = parser.isSet(chunkOpt) ? int(number(chunkOpt, 1, 1 << 20)) : 0;
    const int chunkDelay = int(number(chunkDelayOpt, 0, 60000));
    const int replyDelay = int(number(replyDelayOpt, 0, 60000));
    const bool wholeUnlock = parser.isSet(wholeUnlockOpt);
    // -1 means no limit, while 0 hangs up at the first reply without sending any of it.
    const qint64 hangupAfter = parser.isSet(hangupAfterOpt) ? number(hangupAfterOpt, 0, 1LL << 40) : -1;
    const bool exitOnStdinEof = parser.isSet(stdinOpt);

    Badge badge(key, passphrase, config, records, faults, seed, note);
    if (parser.isSet(configOutOpt)) {
        const QString out = parser.value(configOutOpt);
        // The path is captured by value because out ends with this block, while the callback is
        // used later from the loop. A failed save is only logged and the badge runs on.
        badge.onSave = [out](const BadgeConfig &c) {
            QString why;
            if (c.save(out, &why))
                note(QStringLiteral("   configuration written to %1").arg(out));
            else
                note(why);
        };
    }

    // Kept open for the whole run: one flushed write per line, so a test can
    // read it at any time. The tool never sends a secret as a line.
    std::unique_ptr<QFile> received;
    if (parser.isSet(receivedOutOpt)) {
        received = std::make_unique<QFile>(parser.value(receivedOutOpt));
        // Append keeps what an earlier run wrote to the same file, so several badges run in turn
        // can share one log.
        if (!received->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            fail(QStringLiteral("cannot write %1: %2").arg(received->fileName(), received->errorString()));
        // Captured by reference, which holds because received belongs to main()'s own scope and
        // stays alive through the loop.
        badge.onLine = [&received](const QByteArray &line) { received->write(line); };
    }

    // Non-blocking, so that a full terminal makes write() return at once and the loop can go on
    // reading commands. O_NOCTTY keeps the terminal from becoming this process's controlling
    // terminal. grantpt() and unlockpt() have to succeed before the slave side can be opened.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        fail(
            QStringLiteral("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    const QByteArray slavePath = ptsname(master);
    // Holding the slave open ourselves keeps the master from reporting a
    // hang-up between the tool's connections; it also carries the raw mode.
    const int slaveHold = ::open(slavePath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (slaveHold < 0 || tcgetattr(slaveHold, &tio) != 0)
        fail(QStringLiteral("cannot open %1").arg(QString::fromLocal8Bit(slavePath)));
    // Without raw mode the terminal would echo the replies back to the master, where they would be
    // read as commands, and it could translate the line ends.
    cfmakeraw(&tio);
    tcsetattr(slaveHold, TCSANOW, &tio);

    struct sigaction sa
    {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // If the reader of standard output or standard error goes away, a write then returns an error
    // instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    StableLink stableLink;
    if (parser.isSet(linkOpt) && !stableLink.point(parser.value(linkOpt), slavePath, &error))
        fail(error);

    // Printed only once the terminal is raw and the link is in place, so whoever waits for this
    // line can connect at once. The flush is needed because standard output is fully buffered when
    // it is a pipe.
    std::printf("%s\n", slavePath.constData());
    std::fflush(stdout);
    note(QStringLiteral("listening on %1, %2 records, settings %3")
             .arg(QString::fromLocal8Bit(slavePath))
             .arg(records.size())
             .arg(settings.path()));

    QElapsedTimer clock;
    clock.start();
    // Ordered by due time, which the loop relies on: it looks at the first entry only. Everything
    // sent to the terminal passes through this list.
    QList<Chunk> pending;
    // Counts bytes when they are queued, not when they are written.
    qint64 repliedBytes = 0;
    bool hangUpQueued = false;

    // Turns one reply into timed chunks. It first cuts the reply short if a hang-up falls into it,
    // then fixes the start time, and then splits it by --split-control or by --chunk. Nothing is
    // written here; the loop below does that when each chunk falls due.
    auto queue = [&](const Badge::Reply &reply) {
        if (hangUpQueued)
            return;
        QByteArray bytes = reply.bytes;
        bool hangUp = false;
        // With --hangup-on, the byte count applies to the reply of that command alone and the
        // running total is ignored. Without --hangup-after the count is -1, which becomes 0, so
        // the line drops before the first byte.
        if (!faults.hangupOn.isEmpty()) {
            if (reply.hangUp) {
                bytes = bytes.left(int(qMax<qint64>(0, hangupAfter)));
                hangUp = true;
            }
        } else if (hangupAfter >= 0 && repliedBytes + bytes.size() >= hangupAfter) {
            // With a limit of 100 and 90 bytes already queued, a reply of 25 bytes is cut to 10.
            // The difference cannot be negative, because reaching the limit sets hangUpQueued and
            // later replies are dropped.
            bytes = bytes.left(int(hangupAfter - repliedBytes));
            hangUp = true;
        }
        repliedBytes += bytes.size();
        // Never earlier than the last queued chunk, so replies keep their order. If an unlock
        // answer is due at 5000 ms, a reply that could leave at 4600 waits until 5000 too.
        qint64 due = qMax(clock.elapsed() + replyDelay + (reply.unlockAnswer ? unlockDelay : 0),
                          pending.isEmpty() ? qint64(0) : pending.last().dueMs);
        // This takes precedence over --chunk: a one-line answer is cut once, and the second piece
        // is queued only if bytes are left. A reply that ends in a hang-up is not split this way,
        // since it still needs its marker.
        if (splitControl >= 0 && reply.control && !hangUp) {
            pending.append(Chunk{bytes.left(splitControl), due, false});
            if (splitControl < bytes.size())
                pending.append(Chunk{bytes.mid(splitControl), due + chunkDelay, false});
            return;
        }
        const bool pieces = chunkSize > 0 && !(wholeUnlock && reply.unlockStep);
        // Without pieces the step is the whole reply, so the loop runs once. With --chunk 16, a
        // reply of 40 bytes leaves as 16, 16 and 8. An empty reply adds no chunk at all.
        const int step = pieces ? chunkSize : qMax(1, int(bytes.size()));
        for (int at = 0; at < bytes.size(); at += step) {
            // The first piece on an idle line goes out without a pause. If something is already
            // queued, the first piece is spaced from it as well.
            if (pieces && !pending.isEmpty())
                due += chunkDelay;
            pending.append(Chunk{bytes.mid(at, step), due, false});
        }
        if (hangUp) {
            pending.append(Chunk{QByteArray(), due + 200, true}); // let the partial reply arrive first
            hangUpQueued = true;
        }
    };

    bool stdinOpen = exitOnStdinEof;
    while (!stopRequested) {
        const qint64 now = clock.elapsed();
        // The longest sleep in ms. A signal that arrives just before poll() does not interrupt it,
        // so this also limits how long a stop request can go unnoticed.
        int timeout = 200;
        bool wantWrite = false;
        if (!pending.isEmpty()) {
            const qint64 wait = pending.first().dueMs - now;
            if (wait <= 0)
                wantWrite = true;
            else
                timeout = int(qMin<qint64>(wait, timeout));
        }
        // POLLOUT is asked for only when a chunk is due. A terminal with room is always ready for
        // writing, so asking every time would make the loop spin.
        pollfd fds[2] = {{master, short(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {0, POLLIN, 0}};
        const int n =
            ::poll(fds, stdinOpen ? 2 : 1, wantWrite && pending.first().bytes.isEmpty() ? 0 : timeout);
        // An interrupted poll() is no error: revents are still 0 from the initialization, so the
        // round passes on to the test of stopRequested.
        if (n < 0 && errno != EINTR)
            fail(QStringLiteral("poll failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char sink[256];
            // Whatever arrives on standard input is thrown away. Only its end, or a read error,
            // stops the badge.
            const ssize_t got = ::read(0, sink, sizeof sink);
            if (got <= 0) {
                note(QStringLiteral("standard input closed, stopping"));
                break;
            }
        }
        if (fds[0].revents & POLLIN) {
            char buf[4096];
            const ssize_t got = ::read(master, buf, sizeof buf);
            if (got > 0) {
                // One read may hold several commands or part of one, so feed() can return any
                // number of replies, and they are queued in the order given.
                for (const Badge::Reply &r : badge.feed(QByteArray(buf, int(got))))
                    queue(r);
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            ::usleep(50000); // nobody on the other side; don't spin
        }
        // Sends everything that is due, not just one chunk. Nothing is queued inside this loop, so
        // the reference to the first entry stays valid until removeFirst().
        while (!pending.isEmpty() && pending.first().dueMs <= clock.elapsed()) {
            Chunk &c = pending.first();
            // Closing both descriptors is what makes the other side see a hang-up; the slave held
            // open here would otherwise keep the terminal alive.
            if (c.hangUpAfter) {
                note(QStringLiteral("hanging up as told"));
                ::close(master);
                ::close(slaveHold);
                return 0;
            }
            const ssize_t put =
                ::write(master, c.bytes.constData() + c.written, size_t(c.bytes.size() - c.written));
            if (put < 0) {
                // A full terminal or a signal is normal and not logged. In every case the chunk
                // stays first in the list and is tried again in the next round.
                if (errno != EAGAIN && errno != EINTR)
                    note(QStringLiteral("write failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
                break;
            }
            c.written += put;
            // If 4096 of 10000 bytes were taken, the next write starts at offset 4096 with the
            // remaining 5904. Removing the chunk now would lose them.
            if (c.written < c.bytes.size())
                break; // terminal full: wait for room
            pending.removeFirst();
        }
    }
    // The end of standard input has already logged its own line, so this one is for signals only.
    if (stopRequested)
        note(QStringLiteral("stopping"));
    ::close(master);
    ::close(slaveHold);
    return 0;
}

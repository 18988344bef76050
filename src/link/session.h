#pragma once

#include "base/linksettings.h"
#include "link/command.h"
#include "link/linkfailure.h"
#include "link/passphrase.h"
#include "link/record.h"
#include "link/reply.h"
#include "link/wiretrace.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// The tool's side of the badge's protocol without any I/O: the bytes read,
// the passing of time and the user's requests go in; the bytes to write, the
// one moment it wants to be woken at and typed events come out. The transport
// around it owns the port and the timer; tests drive it directly.
//
// It owns the rule of which bytes answer which command:
// - Input waiting when a command is written is discarded first (each Write
//   says so); a reply is only what arrives after its command.
// - A control reply (probe, unlock, set line, CONFIG:SAVE) is judged on its
//   first deciding line, bytes gathered up to a line feed. The reply is then
//   let finish (its closing "OK" line, or the line quiet for the settle time)
//   before the next command goes out; what arrives meanwhile is dropped.
// - During the unlock a line that is only "OK" (a late probe answer) decides
//   nothing.
// - A READFLASH or CONFIG? reply is collected until its text completes.
//   A complete READFLASH reply's records are then decoded a slice at a time,
//   each further slice due at once (wakeAt), so that the transport's event
//   loop runs between two slices and Decoding events tell how far it got;
//   a reply of one slice ends at once.
//
// Times are milliseconds of a monotonic clock chosen by the caller.
class Session
{
public:
    enum class State { Closed, Probing, Unlocking, Ready, Reading, Saving, Locking };
    enum class Operation { ReadFlash, DumpConfig, SaveConfig };
    enum class Outcome { Started, AwaitingUnlock, Refused };

    struct Timing
    {
        int probeMs;       // the probe may go unanswered this long
        int unlockMs;      // the unlock must succeed this long after the passphrase
        int unlockRetryMs; // pause before an UNLOCK answered "!CMD ERRER" is sent again
        int inactivityMs;  // no byte this long while a reply is awaited abandons it
        int settleMs;      // quiet that ends a judged control reply
        int lockMs;        // how long LOCK's answer is waited for at the end
        static Timing standard();
    };

    struct Write
    {
        QByteArray bytes;
        // Drop what the port holds unread before writing: a new command.
        bool discardInput = false;
    };

    struct Event
    {
        enum Kind {
            StateChanged,
            Probing,          // the port is open and the probe written
            Unlocked,         // the badge took the unlock
            ConnectionFailed, // the connection ended before the unlock; failure says why
            Progress,         // bytes of the READFLASH reply so far
            Decoding,         // record lines of the complete reply decoded: done of total
            RecordsRead,
            ConfigRead,
            Saved,
            SaveRefused, // refusedLine: the set line refused at every try
            Abandoned,   // an accepted request ended without its reply
            PortClosed,  // the transport closes the port now
        };
        explicit Event(Kind kind)
            : kind(kind)
        {}
        Kind kind;
        State state = State::Closed;
        LinkFailure failure = LinkFailure::None;
        qint64 bytes = 0;
        qint64 done = 0;
        qint64 total = 0;
        RecordList records;
        QStringList lines;
        QString refusedLine;
        QString message; // a settings problem: names the setting and the file
    };

    // A slice of a READFLASH reply's decoding ends after this many record
    // lines or this much text: short enough for a window to repaint often,
    // long enough that the wake-ups in between cost next to nothing.
    static constexpr qint64 decodeSliceLines = 1000;
    static constexpr qsizetype decodeSliceBytes = 32 * 1024;

    // `random` makes the unlock's initialization vector: the system's
    // generator, or a replay's fixed bytes.
    explicit Session(Timing timing = Timing::standard(), RandomSource random = randomBytes);

    State state() const { return current; }
    bool isUnlocked() const { return unlocked; }

    // The port was just opened: probe the badge. The settings' secrets are
    // kept until the passphrase is written.
    void start(qint64 now, const LinkSettings &settings);
    void received(qint64 now, const QByteArray &bytes);
    // Time passed; call at wakeAt() or later.
    void tick(qint64 now);
    // The port failed (read or resource error): it is closed.
    void portFailed(qint64 now);
    // Ends the connection: LOCK when unlocked or while the unlock is under
    // way (the badge may take an UNLOCK it has not answered yet), its answer
    // awaited, then PortClosed. A request under way or waiting ends with `failure`.
    void close(qint64 now, LinkFailure failure = LinkFailure::NotConnected);
    // Ends everything at once without a word to the badge (a new connection
    // replaces this one): the port is closed.
    void drop(LinkFailure failure);
    // A connection that never reached the port (not found, open failed,
    // settings problem): reported as the session's own failure so that a
    // request waiting for it ends with the same reason.
    void failBeforeOpen(LinkFailure failure, const QString &message = QString());

    Outcome request(qint64 now, Operation operation, const QStringList &setLines = QStringList(),
                    LinkFailure *refusal = nullptr);

    QList<Write> takeWrites();
    QList<Event> takeEvents();
    // When tick() wants to be called; -1 for never.
    qint64 wakeAt() const;

private:
    enum class Phase {
        Idle,       // nothing awaited: bytes are late and dropped
        Judging,    // a control reply is awaited and judged line by line
        Settling,   // a control reply was judged; waiting for it to finish
        Collecting, // a READFLASH or CONFIG? reply is gathered
        Decoding,   // a complete READFLASH reply is decoded: bytes are late
    };
    enum class Command { None, Probe, Passphrase, Unlock, Lock, ReadFlash, DumpConfig, SetLine };
    // What follows once a judged control reply has finished.
    enum class Next {
        Nothing,
        Unlock,
        Unlocked,
        RetryUnlock,
        RefuseUnlock,
        NextSetLine,
        RetrySetLine,
        SaveRefused,
        Locked
    };

    void setState(State state);
    void emitEvent(Event event);
    void send(Command what, const QByteArray &bytes, bool secret = false, bool discardInput = true);
    void startUnlock(qint64 now);
    void startOperation(qint64 now, Operation operation, const QStringList &lines);
    void judgeLines(qint64 now, const QByteArray &bytes);
    void judge(qint64 now, const QByteArray &line);
    void decided(qint64 now, Next what, bool closed);
    void undecidedReplyEnded(qint64 now);
    void proceed(qint64 now);
    void collect(qint64 now, const QByteArray &bytes);
    // One slice of the reply's records; the last one ends the read.
    void decodeSlice(qint64 now);
    void sendSetLine(qint64 now);
    void awaitReply(qint64 now);
    void finishOperation();
    void fail(LinkFailure failure, const QString &message = QString());
    void abandon(LinkFailure failure);
    void endPending(LinkFailure failure);
    void resetCommand();
    void closePort();

    Timing timing;
    RandomSource random;
    State current = State::Closed;
    Phase phase = Phase::Idle;
    Command command = Command::None;
    QByteArray commandBytes; // for the log; empty for the passphrase
    bool unlocked = false;
    LinkSettings settings;

    // A request made before the unlock completed.
    bool hasPending = false;
    Operation pendingOperation = Operation::ReadFlash;
    QStringList pendingLines;

    // Control replies.
    QByteArray partialLine;      // bytes after the last line feed
    bool spokeUndecided = false; // a non-blank line that decided nothing
    Next next = Next::Nothing;
    bool settleDone = false;
    qint64 settleAt = -1;
    qint64 nextAt = -1; // what follows runs no earlier than this
    qint64 lastByteAt = 0;
    bool refusals = false; // the unlock was answered "!CMD ERRER"

    // Deadlines; -1 when not running.
    qint64 probeDeadline = -1;
    qint64 unlockDeadline = -1;
    qint64 lockDeadline = -1;
    bool awaiting = false; // a reply is awaited: silence is watched

    // Collected replies.
    QByteArray buffer;
    ReplyTracker tracker;
    // The complete READFLASH reply being decoded, and when its next slice is
    // due.
    std::unique_ptr<FlashDecoder> decoder;
    qint64 decodeAt = -1;

    // The configuration save: lines left and sends of the first one.
    std::unique_ptr<SaveCfgCmd> save;
    int lineTries = 0;

    WireTrace trace;
    QList<Write> writes;
    QList<Event> events;
};

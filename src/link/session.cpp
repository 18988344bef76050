/*
 * Drives one badge connection as a state machine that does no I/O and reads no clock: callers pass
 * in bytes and the current time, then collect queued writes and events. A connection goes from
 * probe to unlock to Ready, runs one operation at a time, and ends with a lock command or a plain
 * close. Reply bytes are either judged line by line or collected whole, as the phase says. After
 * each call the owner should drain both queues and ask wakeAt when tick is next due, since nearly
 * every call can move a deadline.
 */
#include "link/session.h"

#include "link/command.h"
#include "link/passphrase.h"
#include "link/wire.h"

#include <QDebug>

#include <cstring>
#include <string_view>
#include <utility>

namespace {

const char saveSeparator[] = "===================================";

// The text of some bytes: up to the first NUL.
QByteArray textOf(const QByteArray &bytes)
{
    const void *nul = std::memchr(bytes.constData(), 0, size_t(bytes.size()));
    if (!nul)
        return bytes;
    return bytes.left(int(static_cast<const char *>(nul) - bytes.constData()));
}

// The markers are ASCII, so searching the bytes is searching the text.
bool contains(const QByteArray &text, const char *what)
{
    return std::string_view(text.constData(), size_t(text.size())).find(what) != std::string_view::npos;
}

bool blank(const QByteArray &bytes)
{
    // trimmed() strips white space but not NUL, so a line holding a NUL is not blank and still
    // reaches the judging code.
    return bytes.trimmed().isEmpty();
}

bool isOkLine(const QByteArray &line)
{
    // The whole trimmed line must match: "OK\r\n" passes, while "xOK\r\n" does not, although a
    // plain search would find the marker in it.
    return textOf(line).trimmed() == Wire::ok;
}

// The type codes the log has always named requests by.
int typeCode(Session::Operation operation)
{
    switch (operation) {
    case Session::Operation::ReadFlash:
        return ReadFlash;
    case Session::Operation::DumpConfig:
        return DumpCfg;
    case Session::Operation::SaveConfig:
        // Leaves the switch for the return below, which keeps the switch without a default while
        // every path still returns a value.
        break;
    }
    return SaveCfg;
}

qint64 earliest(qint64 a, qint64 b)
{
    // A negative time means "not set", so earliest(-1, 500) is 500 and two unset times give a
    // negative result.
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return qMin(a, b);
}

} // namespace

Session::Timing Session::Timing::standard()
{
    // The values are matched by position: probe, unlock, unlock retry, inactivity, settle, lock.
    // Swapping two would still compile, as they are all plain times.
    return {Wire::probeTimeoutMs,    Wire::unlockTimeoutMs, Wire::unlockRetryMs,
            Wire::replyInactivityMs, Wire::settleMs,        Wire::lockAnswerMs};
}

Session::Session(Timing timing, RandomSource random)
    : timing(timing)
    , random(std::move(random))
{}

void Session::setState(State state)
{
    // Setting the same state again queues no event, so callers may set a state without checking
    // the current one first.
    if (current == state)
        return;
    current = state;
    Event event{Event::StateChanged};
    event.state = state;
    emitEvent(event);
}

void Session::emitEvent(Event event)
{
    events.append(std::move(event));
}

QList<Session::Write> Session::takeWrites()
{
    QList<Write> taken;
    // Swapping with an empty list hands each write over once and leaves the queue ready for the
    // next call.
    taken.swap(writes);
    return taken;
}

QList<Session::Event> Session::takeEvents()
{
    QList<Event> taken;
    taken.swap(events);
    return taken;
}

void Session::start(qint64 now, const LinkSettings &linkSettings)
{
    // Clears what an earlier connection left behind before the probe is queued; the other way
    // round, the new command's phase and trace would be wiped.
    resetCommand();
    unlocked = false;
    // A copy is kept because the passphrase is built later, in startUnlock, once the probe has
    // been answered or has timed out.
    settings = linkSettings;
    unlockDeadline = lockDeadline = -1;
    setState(State::Probing);
    send(Command::Probe, QByteArray(Wire::probe));
    phase = Phase::Judging;
    lastByteAt = now;
    probeDeadline = now + timing.probeMs;
    emitEvent(Event{Event::Probing});
}

void Session::send(Command what, const QByteArray &bytes, bool secret, bool discardInput)
{
    // Whatever is left of an unfinished line belongs to the previous command, and must not be
    // glued to the first line of the new reply. The phase is not touched here: each caller sets it
    // after sending.
    if (!blank(partialLine))
        qDebug() << "Late bytes dropped: " << partialLine.size();
    partialLine.clear();
    spokeUndecided = false;
    settleDone = false;
    command = what;
    // Secret bytes are not kept, since commandBytes is handed to the trace again with every chunk
    // received.
    commandBytes = secret ? QByteArray() : bytes;
    trace.restart();
    trace.writing(bytes, secret);
    writes.append(Write{bytes, discardInput});
}

void Session::received(qint64 now, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    trace.recheckHandler();
    const bool secret = command == Command::Passphrase;
    trace.reading(commandBytes, secret, bytes);
    trace.response(textOf(bytes));
    switch (phase) {
    case Phase::Idle:
    case Phase::Decoding:
        // No command is waiting for these bytes, or the reply is already complete and being
        // decoded, so they only leave a trace in the log.
        if (!blank(bytes))
            qDebug() << "Late bytes dropped: " << bytes.size();
        return;
    case Phase::Collecting:
        collect(now, bytes);
        return;
    case Phase::Judging:
    case Phase::Settling:
        // Each chunk restarts the quiet period that ends an undecided reply and, while an
        // operation waits, its inactivity time-out.
        lastByteAt = now;
        // Bytes push the settle time back until the reply counts as ended. With a settleMs of 100,
        // chunks at 1000 and 1060 end it at 1160.
        if (phase == Phase::Settling && !settleDone)
            settleAt = now + timing.settleMs;
        judgeLines(now, bytes);
        return;
    }
}

void Session::judgeLines(qint64 now, const QByteArray &bytes)
{
    // Judged once per line: bytes are gathered up to a line feed, whatever
    // way the port cut them.
    partialLine.append(bytes);
    // The phase is tested again for each line because judging one may send the next command. That
    // clears partialLine, so anything after the deciding line in the same chunk is dropped instead
    // of being taken for the new command's answer.
    while (phase == Phase::Judging || phase == Phase::Settling) {
        const int end = partialLine.indexOf('\n');
        if (end < 0)
            break;
        const QByteArray line = partialLine.left(end + 1);
        partialLine.remove(0, end + 1);
        if (phase == Phase::Judging) {
            judge(now, line);
            continue;
        }
        // The judged reply goes on: its closing "OK" ends it, the rest is
        // dropped.
        if (settleDone || blank(line))
            continue;
        if (isOkLine(line)) {
            // The reply has ended, but a retry pause may still be running. Then the phase stays
            // Settling and tick proceeds once nextAt is reached.
            settleDone = true;
            if (now >= nextAt)
                proceed(now);
        } else {
            qDebug() << "Late bytes dropped: " << line.size();
        }
    }
    // The last line ended the exchange without starting another, as after an unlock with no
    // request waiting, so the remainder has no reader.
    if (phase == Phase::Idle && !partialLine.isEmpty()) {
        if (!blank(partialLine))
            qDebug() << "Late bytes dropped: " << partialLine.size();
        partialLine.clear();
    }
    // Bounds the memory taken by a stream that sends no line feed.
    if (partialLine.size() > Wire::maxReplyBytes)
        partialLine.clear();
}

void Session::judge(qint64 now, const QByteArray &line)
{
    // Line ends alone say nothing; a line that holds only a NUL does.
    if (blank(line))
        return;
    const QByteArray text = textOf(line);
    switch (command) {
    case Command::Probe:
        // Lines without the marker are ignored and leave probeDeadline running. A marker amid
        // noise, as in "xxOK", decides too but does not close the reply, so the unlock waits for a
        // lone "OK" or for silence.
        if (contains(text, Wire::ok)) {
            probeDeadline = -1;
            decided(now, Next::Unlock, isOkLine(line));
        }
        return;
    case Command::Unlock:
        qDebug() << "Unlock case command ... ";
        if (contains(text, Wire::cmdError)) {
            // Remembered until the unlock deadline, where it turns the failure from NoAnswer into
            // Refused.
            refusals = true;
            // Again after a pause: a badge that refuses every time must not
            // keep both ends busy until the unlock time-out.
            nextAt = now + timing.unlockRetryMs;
            decided(now, Next::RetryUnlock, false);
        } else if (contains(text, Wire::unlocked)) {
            decided(now, Next::Unlocked, false);
        } else if (!isOkLine(line)) {
            // Judged when the reply has ended: noise may come before the
            // answer. A lone "OK" is a late probe answer and says nothing.
            spokeUndecided = true;
        }
        return;
    case Command::SetLine: {
        qDebug() << saveSeparator;
        if (contains(text, Wire::cmdError)) {
            // lineTries already counts the attempt being judged. With a limit of 3, the first two
            // refusals send the line again and the third ends the save.
            decided(now, lineTries >= Wire::setLineTries ? Next::SaveRefused : Next::RetrySetLine, false);
        } else if (contains(text, Wire::ok)) {
            decided(now, Next::NextSetLine, isOkLine(line));
        } else {
            spokeUndecided = true;
        }
        return;
    }
    case Command::Lock:
        // Any line that is not blank counts as the answer to the lock, whatever it says.
        decided(now, Next::Locked, true);
        return;
    case Command::None:
    case Command::Passphrase:
    case Command::ReadFlash:
    case Command::DumpConfig:
        return;
    }
}

void Session::decided(qint64 now, Next what, bool closed)
{
    next = what;
    spokeUndecided = false;
    // Goes on at once only when the reply is closed and no pause is pending; an unset nextAt of -1
    // never delays. With an unlockRetryMs of 500, a refusal at 1000 whose closing "OK" comes at
    // 1020 is retried at 1500.
    if (closed && now >= nextAt) {
        proceed(now);
        return;
    }
    phase = Phase::Settling;
    settleDone = closed;
    settleAt = now + timing.settleMs;
}

void Session::undecidedReplyEnded(qint64 now)
{
    spokeUndecided = false;
    switch (command) {
    case Command::Unlock:
        // An answer that held neither a refusal nor the unlocked marker ends the connection,
        // without the retries an explicit refusal gets.
        decided(now, Next::RefuseUnlock, true);
        return;
    case Command::SetLine:
        // A set line is refused with "!CMD ERRER" and a line feed; anything
        // else accepts it.
        qDebug() << saveSeparator;
        decided(now, Next::NextSetLine, true);
        return;
    default:
        return;
    }
}

void Session::proceed(qint64 now)
{
    // The decision is copied and all its state cleared before acting on it, because the branches
    // below may send a command and set a new phase, which a later reset would undo.
    const Next what = next;
    next = Next::Nothing;
    nextAt = -1;
    settleAt = -1;
    settleDone = false;
    phase = Phase::Idle;
    switch (what) {
    case Next::Nothing:
        return;
    case Next::Unlock:
        startUnlock(now);
        return;
    case Next::RetryUnlock:
        if (current != State::Unlocking)
            return;
        // unlockDeadline is left alone, so all retries share the time given to the first attempt.
        send(Command::Unlock, QByteArray(Wire::unlock));
        phase = Phase::Judging;
        return;
    case Next::RefuseUnlock:
        qDebug() << "Can't unlock";
        closePort();
        fail(LinkFailure::Refused);
        return;
    case Next::Unlocked: {
        unlockDeadline = -1;
        unlocked = true;
        setState(State::Ready);
        emitEvent(Event{Event::Unlocked});
        if (hasPending) {
            // Cleared before starting, so the request counts as running, no longer as waiting.
            // pendingLines is passed by reference and must be emptied only afterwards.
            hasPending = false;
            startOperation(now, pendingOperation, pendingLines);
            pendingLines.clear();
        }
        return;
    }
    case Next::NextSetLine:
        save->advance(true);
        // Each line gets its own count of attempts.
        lineTries = 0;
        sendSetLine(now);
        return;
    case Next::RetrySetLine:
        sendSetLine(now);
        return;
    case Next::SaveRefused: {
        // The first remaining line is the one just refused. Its line ends are cut for the report,
        // and the lines after it are not sent.
        QString line = save->lines.first();
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        qDebug() << "Setting refused by the badge: " << line;
        finishOperation();
        Event event{Event::SaveRefused};
        event.failure = LinkFailure::SettingRefused;
        event.refusedLine = line;
        emitEvent(event);
        return;
    }
    case Next::Locked:
        lockDeadline = -1;
        closePort();
        setState(State::Closed);
        return;
    }
}

void Session::startUnlock(qint64 now)
{
    PassphraseCmd passphrase(settings.unlockKey, settings.unlockPassphrase, random);
    // The snapshot's secrets are needed for this one command only.
    settings = LinkSettings();
    if (!passphrase.isValid()) {
        const QString problem = passphrase.error();
        qDebug() << "Can't unlock, settings problem: " << problem;
        closePort();
        fail(LinkFailure::SettingsProblem, problem);
        return;
    }
    setState(State::Unlocking);
    refusals = false;
    // send replaces the current command, so by the time bytes arrive they are judged as the answer
    // to the unlock queued next.
    send(Command::Passphrase, passphrase.data(), true);
    // Nothing answers the passphrase: the unlock follows it at once.
    send(Command::Unlock, QByteArray(Wire::unlock), false, false);
    phase = Phase::Judging;
    lastByteAt = now;
    unlockDeadline = now + timing.unlockMs;
}

Session::Outcome Session::request(qint64 now, Operation operation, const QStringList &lines,
                                  LinkFailure *refusal)
{
    LinkFailure why = LinkFailure::Busy;
    switch (current) {
    case State::Closed:
    case State::Locking:
        why = LinkFailure::NotConnected;
        break;
    case State::Probing:
    case State::Unlocking:
        // One request can wait for the unlock; a second is refused as Busy and leaves the first in
        // place.
        if (hasPending)
            break;
        hasPending = true;
        pendingOperation = operation;
        pendingLines = lines;
        qDebug() << "Request waits for the unlock: " << typeCode(operation);
        return Outcome::AwaitingUnlock;
    case State::Ready:
        startOperation(now, operation, lines);
        return Outcome::Started;
    case State::Reading:
    case State::Saving:
        break;
    }
    qDebug() << "Request refused: " << typeCode(operation) << QString::fromLatin1(linkFailureText(why));
    if (refusal)
        *refusal = why;
    return Outcome::Refused;
}

void Session::startOperation(qint64 now, Operation operation, const QStringList &lines)
{
    switch (operation) {
    case Operation::ReadFlash:
    case Operation::DumpConfig: {
        const bool flash = operation == Operation::ReadFlash;
        setState(State::Reading);
        buffer.clear();
        tracker.reset();
        send(flash ? Command::ReadFlash : Command::DumpConfig,
             QByteArray(flash ? Wire::readFlash : Wire::dumpConfig));
        phase = Phase::Collecting;
        awaitReply(now);
        return;
    }
    case Operation::SaveConfig:
        setState(State::Saving);
        // The save command goes last in the list and is sent and judged like a setting: two
        // settings make a list of three, and Saved follows once the third is accepted.
        save = std::make_unique<SaveCfgCmd>(lines + QStringList{QString::fromLatin1(Wire::saveConfig)});
        lineTries = 0;
        sendSetLine(now);
        return;
    }
}

void Session::sendSetLine(qint64 now)
{
    // An empty list means every line was accepted. The operation is finished first, so observers
    // see Ready before Saved and can make a new request from there.
    if (save->lines.isEmpty()) {
        qDebug() << "Configuration saved";
        save.reset();
        finishOperation();
        emitEvent(Event{Event::Saved});
        return;
    }
    ++lineTries;
    const QByteArray bytes = save->data();
    send(Command::SetLine, bytes);
    // A line with nothing to send has no answer to judge: the save stops
    // there and silence ends it.
    phase = bytes.isEmpty() ? Phase::Idle : Phase::Judging;
    awaitReply(now);
}

void Session::awaitReply(qint64 now)
{
    awaiting = true;
    lastByteAt = now;
}

void Session::collect(qint64 now, const QByteArray &bytes)
{
    // Measured before appending: the chunk that brings the NUL still counts as life, later ones do
    // not. After "AB\0C" the text size is 2 and the buffer size 4, so the inactivity time-out runs
    // on.
    const qsizetype textBefore = tracker.textSize(buffer);
    // Text that ended at a NUL can never complete: bytes after it are no
    // sign of life.
    if (textBefore == buffer.size())
        lastByteAt = now;
    buffer.append(bytes);
    const bool flash = command == Command::ReadFlash;
    if (flash) {
        Event progress{Event::Progress};
        progress.bytes = buffer.size();
        emitEvent(progress);
    }
    // Tested before completeness, so a reply over the limit is given up even if this chunk would
    // have completed it. abandon empties the buffer, hence the return.
    if (buffer.size() > Wire::maxReplyBytes) {
        qDebug() << "Reply too long: " << buffer.size();
        abandon(LinkFailure::TooLong);
        return;
    }
    if (!tracker.appended(buffer))
        return;
    if (flash) {
        // The reply is whole: no more silence to watch, its records to
        // decode, into the reply's own bytes, which the decoder alone holds.
        // The first slice at once, so a short reply ends here.
        decoder = std::make_unique<FlashDecoder>(std::move(buffer));
        buffer.clear();
        tracker.reset();
        awaiting = false;
        phase = Phase::Decoding;
        decodeSlice(now);
        return;
    }
    Event done{Event::ConfigRead};
    done.lines =
        QString::fromUtf8(buffer.constData(), int(tracker.textSize(buffer))).split(QLatin1Char('\n'));
    // The "OK" line and what follows its line feed.
    done.lines.removeLast();
    // A text of just "OK" and a space splits into one piece, already gone by now, and removeLast
    // must not be called on an empty list.
    if (!done.lines.isEmpty())
        done.lines.removeLast();
    buffer.clear();
    tracker.reset();
    finishOperation();
    emitEvent(done);
}

void Session::decodeSlice(qint64 now)
{
    // Read before the step. A reply decoded in one slice reports no decoding progress; a longer
    // one reports after every slice, the last included.
    const bool first = decoder->done() == 0;
    const bool ended = decoder->step(decodeSliceLines, decodeSliceBytes);
    if (!(first && ended)) {
        Event progress{Event::Decoding};
        progress.done = decoder->done();
        progress.total = decoder->total();
        emitEvent(progress);
    }
    if (!ended) {
        // Due at once, but through wakeAt and tick, so the owner can deliver progress and handle
        // other calls between slices.
        decodeAt = now;
        return;
    }
    Event done{Event::RecordsRead};
    done.records = decoder->takeRecords();
    decoder.reset();
    decodeAt = -1;
    finishOperation();
    emitEvent(done);
}

void Session::finishOperation()
{
    // Stops the inactivity watch. Callers queue their result event after this call, so the change
    // to Ready comes before the result.
    awaiting = false;
    phase = Phase::Idle;
    if (unlocked)
        setState(State::Ready);
}

void Session::tick(qint64 now)
{
    if (current == State::Probing && probeDeadline >= 0 && now >= probeDeadline) {
        probeDeadline = -1;
        // Silence does not end the connection: the unlock is tried even though the probe went
        // unanswered.
        if (command == Command::Probe && phase == Phase::Judging) {
            qWarning() << "\"a\" command timeout";
            startUnlock(now);
        }
    }
    if (current == State::Unlocking && unlockDeadline >= 0 && now >= unlockDeadline) {
        unlockDeadline = -1;
        qDebug() << "Not unlocked within ms: " << timing.unlockMs;
        closePort();
        // Nothing but refusals is a refusal; silence is no answer.
        fail(refusals ? LinkFailure::Refused : LinkFailure::NoAnswer);
        return;
    }
    if (phase == Phase::Settling) {
        // Silence closes the reply just as an "OK" line does. The second test is separate so that
        // the same tick can go on at once.
        if (!settleDone && now >= settleAt)
            settleDone = true;
        if (settleDone && now >= nextAt)
            proceed(now);
    }
    // lastByteAt moves with every chunk, so the reply is judged only after a full settle time
    // without bytes.
    if (phase == Phase::Judging && spokeUndecided && now >= lastByteAt + timing.settleMs)
        undecidedReplyEnded(now);
    if (awaiting && now - lastByteAt >= timing.inactivityMs) {
        qDebug() << "No reply for ms: " << now - lastByteAt;
        abandon(LinkFailure::NoAnswer);
    }
    if (phase == Phase::Decoding && now >= decodeAt)
        decodeSlice(now);
    if (current == State::Locking && lockDeadline >= 0 && now >= lockDeadline) {
        lockDeadline = -1;
        closePort();
        setState(State::Closed);
    }
}

qint64 Session::wakeAt() const
{
    // Stays negative when nothing is timed. Each condition here mirrors one in tick: a deadline
    // added there but not here would not be woken for.
    qint64 at = -1;
    if (current == State::Probing && phase == Phase::Judging)
        at = earliest(at, probeDeadline);
    if (current == State::Unlocking)
        at = earliest(at, unlockDeadline);
    if (phase == Phase::Settling)
        at = earliest(at, settleDone ? nextAt : settleAt);
    if (phase == Phase::Judging && spokeUndecided)
        at = earliest(at, lastByteAt + timing.settleMs);
    if (awaiting)
        at = earliest(at, lastByteAt + timing.inactivityMs);
    if (phase == Phase::Decoding)
        at = earliest(at, decodeAt);
    if (current == State::Locking)
        at = earliest(at, lockDeadline);
    return at;
}

void Session::portFailed(qint64 now)
{
    Q_UNUSED(now)
    if (current == State::Closed)
        return;
    qDebug() << "Device gone, port closed";
    const State was = current;
    // Cleared before abandon, which would otherwise report Ready on a port that is gone.
    unlocked = false;
    closePort();
    switch (was) {
    case State::Reading:
    case State::Saving:
        abandon(LinkFailure::WentAway);
        setState(State::Closed);
        return;
    case State::Probing:
    case State::Unlocking:
        fail(LinkFailure::WentAway);
        return;
    case State::Ready:
    case State::Locking:
    case State::Closed:
        resetCommand();
        setState(State::Closed);
        return;
    }
}

void Session::close(qint64 now, LinkFailure failure)
{
    // A second close neither sends another lock nor extends the deadline of the first.
    if (current == State::Closed || current == State::Locking)
        return;
    probeDeadline = unlockDeadline = -1;
    // Ends the running operation while still unlocked, so Ready and Abandoned are queued before
    // the move to Locking.
    if (current == State::Reading || current == State::Saving)
        abandon(failure);
    endPending(failure);
    // Once UNLOCK is on the wire the badge may take it, answered or not.
    if (!unlocked && current != State::Unlocking) {
        closePort();
        resetCommand();
        setState(State::Closed);
        return;
    }
    if (!unlocked)
        resetCommand(); // the unlock's reply and retries end here
    unlocked = false;
    setState(State::Locking);
    send(Command::Lock, QByteArray(Wire::lock));
    phase = Phase::Judging;
    lastByteAt = now;
    // Limits the wait for an answer; when it passes, tick closes the port anyway.
    lockDeadline = now + timing.lockMs;
}

void Session::drop(LinkFailure failure)
{
    // Unlike close, this sends no lock and waits for nothing: the port is closed in the same call,
    // whatever the state.
    if (current == State::Reading || current == State::Saving)
        abandon(failure);
    endPending(failure);
    probeDeadline = unlockDeadline = lockDeadline = -1;
    unlocked = false;
    resetCommand();
    closePort();
    setState(State::Closed);
}

void Session::failBeforeOpen(LinkFailure failure, const QString &message)
{
    unlocked = false;
    // No PortClosed event is queued on this path, as there is no open port to close.
    fail(failure, message);
}

void Session::fail(LinkFailure failure, const QString &message)
{
    probeDeadline = unlockDeadline = -1;
    unlocked = false;
    resetCommand();
    // Observers get the closed state first, then Abandoned for a waiting request, and
    // ConnectionFailed last. Closing the port is left to the caller, before this call.
    setState(State::Closed);
    endPending(failure);
    Event event{Event::ConnectionFailed};
    event.failure = failure;
    event.message = message;
    emitEvent(event);
}

void Session::endPending(LinkFailure failure)
{
    if (!hasPending)
        return;
    hasPending = false;
    pendingLines.clear();
    Event event{Event::Abandoned};
    event.failure = failure;
    emitEvent(event);
}

void Session::abandon(LinkFailure failure)
{
    qDebug() << "Operation abandoned: " << QString::fromLatin1(linkFailureText(failure));
    // Drops the collected bytes, the decoder and the save, so no partial result is delivered. A
    // request waiting for the unlock is not affected; endPending ends that.
    resetCommand();
    if (unlocked)
        setState(State::Ready);
    Event event{Event::Abandoned};
    event.failure = failure;
    emitEvent(event);
}

void Session::resetCommand()
{
    // Covers the current exchange only. The probe, unlock and lock deadlines, the unlocked flag,
    // the waiting request and both queues stay as they are, so callers ending a connection must
    // see to those themselves.
    phase = Phase::Idle;
    awaiting = false;
    buffer.clear();
    tracker.reset();
    decoder.reset();
    decodeAt = -1;
    partialLine.clear();
    spokeUndecided = false;
    next = Next::Nothing;
    nextAt = settleAt = -1;
    settleDone = false;
    save.reset();
    trace.restart();
}

void Session::closePort()
{
    // Only queues the event: whoever takes it closes the real port. The state does not change
    // here, so each caller sets it too.
    emitEvent(Event{Event::PortClosed});
}

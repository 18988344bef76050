/*
 * Plays a badge at the far end of a serial link: bytes go into feed, which cuts them into probes,
 * unlocks and lines and returns the replies in order. A probe switches the input to passphrase
 * mode, where raw bytes are collected up to the unlock marker; after that, input is read as lines
 * again. Commands other than UNLOCK and LOCK are refused until an unlock succeeds. Every answer
 * passes through reply, which applies the configured faults such as silence, noise or a hang-up
 * mark. Noise comes from a seeded generator, so the same seed and input give the same bytes.
 */
#include "badge.h"

#include "link/wire.h"
#include "unlockcipher.h"

namespace {

const QByteArray unlockMarker = Wire::unlock;
const QByteArray cmdError = Wire::cmdErrorLine;
const QByteArray ack = QByteArray(Wire::ok) + "\r\n";
// The tool's completion rule: "OK" and exactly one white-space character at
// the very end.
const QByteArray finalOk = QByteArray(Wire::ok) + '\n';
constexpr int passphraseBytes = 32;

// What a command looks like in the log: never a value of a set line that
// could be secret, never binary.
QString printable(const QByteArray &line)
{
    QString out;
    // Bytes from 0x80 up become '?' whether char is signed or not: as negative values they fail
    // the first test, as positive ones the second.
    for (char c : line)
        out += (c >= 0x20 && c < 0x7F) ? QChar::fromLatin1(c) : QChar(u'?');
    return out.left(60);
}

// The command word of a line: a set line's key, or the whole line.
QByteArray commandWord(const QByteArray &line)
{
    const int blank = line.indexOf(' ');
    return blank < 0 ? line : line.left(blank);
}

} // namespace

// The badge works on its own copy of the configuration, which set lines then change. The log
// function is called without a check, unlike onSave and onLine, so it must not be empty.
Badge::Badge(const QByteArray &key, const QByteArray &passphrase, const BadgeConfig &config,
             const QList<BadgeRecord> &records, const Faults &faults, quint32 seed, Log log)
    : key(key)
    , passphrase(passphrase)
    , config(config)
    , records(records)
    , faults(faults)
    , rng(seed)
    , log(std::move(log))
    , errersLeft(faults.errer)
{}

QList<Badge::Reply> Badge::feed(const QByteArray &bytes)
{
    QList<Reply> out;
    // Input may arrive in pieces of any size. What is left incomplete stays in the buffer, and the
    // mode is kept too, so the next call carries on in the middle of a passphrase or line.
    input += bytes;
    for (;;) {
        if (mode == Mode::Passphrase) {
            // 32 raw bytes, any values, then the unlock line.
            const int at = input.indexOf(unlockMarker);
            if (at < 0)
                return out;
            // The passphrase is the 32 bytes right before the marker. With the marker at 35, the
            // first 3 bytes are dropped and bytes 3 to 34 are kept.
            if (at >= passphraseBytes) {
                if (at > passphraseBytes)
                    log(QStringLiteral("%1 stray bytes before the passphrase ignored")
                            .arg(at - passphraseBytes));
                lastPassphrase = input.mid(at - passphraseBytes, passphraseBytes);
            } else {
                log(QStringLiteral("only %1 bytes before UNLOCK, expected %2").arg(at).arg(passphraseBytes));
                // With too few bytes the old passphrase must go as well, or handleUnlock would
                // check the one from an earlier attempt.
                lastPassphrase.clear();
            }
            input.remove(0, at + unlockMarker.size());
            mode = Mode::Lines;
            handleUnlock(&out);
            continue;
        }
        // The probe is one "a" with no line end, at the start of a line.
        if (input.startsWith('a')) {
            input.remove(0, 1);
            log(QStringLiteral("<- probe"));
            reply(&out, "a", ack);
            mode = Mode::Passphrase;
            continue;
        }
        const int end = input.indexOf('\n');
        if (end < 0)
            return out;
        QByteArray line = input.left(end);
        // Tested before the line is handled: a LOCK that ends the unlocked state is still
        // reported, and the bytes are passed on with their original line end.
        if (unlocked && onLine)
            onLine(input.left(end + 1));
        input.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            handleLine(line, &out);
    }
}

void Badge::handleLine(const QByteArray &line, QList<Reply> *out)
{
    if (line == "UNLOCK") {
        // A repeated unlock reuses the passphrase that came before.
        log(QStringLiteral("<- UNLOCK (again)"));
        handleUnlock(out);
        return;
    }
    if (line == "LOCK") {
        log(QStringLiteral("<- LOCK"));
        unlocked = false;
        reply(out, line, ack);
        return;
    }
    // Stands after UNLOCK and LOCK, so those two still change the lock state of a silent badge,
    // though reply sends nothing for them.
    if (fallenSilent) {
        log(QStringLiteral("<- %1 (silent)").arg(printable(commandWord(line))));
        return;
    }
    if (!unlocked) {
        log(QStringLiteral("<- %1 while locked: refused").arg(printable(commandWord(line))));
        reply(out, line, cmdError);
        return;
    }
    if (line == "READFLASH") {
        log(QStringLiteral("<- READFLASH: %1 records").arg(records.size()));
        reply(out, line, BadgeRecords::replyLines(records) + finalOk, true);
        return;
    }
    if (line == "CONFIG?") {
        log(QStringLiteral("<- CONFIG?"));
        reply(out, line, config.replyLines("\r\n") + finalOk, true);
        return;
    }
    if (line == "CONFIG:SAVE") {
        log(QStringLiteral("<- CONFIG:SAVE"));
        if (onSave)
            onSave(config);
        reply(out, line, ack);
        return;
    }
    const int blank = line.indexOf(' ');
    const QString key = QString::fromLatin1(line.left(blank));
    // A set line needs a key, a blank and a value part. A known key alone, or a line starting with
    // a blank, ends as an unknown command below.
    if (blank > 0 && BadgeConfig::keys().contains(key)) {
        const QString value = QString::fromUtf8(line.mid(blank + 1));
        QString why;
        // The two faults come before the real checks, so a key named in either of them never
        // reaches config.set and its stored value stays as it was.
        if (key == faults.refuseKey) {
            log(QStringLiteral("<- set %1: refused as told").arg(key));
            reply(out, line, cmdError);
        } else if (key == faults.keepKey) {
            log(QStringLiteral("<- set %1: answered OK, value kept as told").arg(key));
            reply(out, line, ack);
        } else if (!BadgeConfig::isWritable(key)) {
            log(QStringLiteral("<- set %1: refused, read-only key").arg(key));
            reply(out, line, cmdError);
        } else if (!config.set(key, value, &why)) {
            log(QStringLiteral("<- set %1 \"%2\": refused, %3").arg(key, printable(value.toUtf8()), why));
            reply(out, line, cmdError);
        } else {
            log(QStringLiteral("<- set %1 %2").arg(key, value));
            reply(out, line, ack);
        }
        // Refused set lines count too. The test follows the reply, so with a setting of 3 the
        // third set line is still answered and everything after it is not. The default of -1 is
        // never reached, since the count only goes up from 0.
        if (++setLinesAnswered == faults.silentAfterSets) {
            log(QStringLiteral("   falling silent after %1 set lines, as told").arg(setLinesAnswered));
            fallenSilent = true;
        }
        return;
    }
    log(QStringLiteral("<- unknown command \"%1\"").arg(printable(line)));
    reply(out, line, cmdError);
}

void Badge::handleUnlock(QList<Reply> *out)
{
    // These refusals come before the passphrase is looked at and leave the lock state alone. With
    // errer at 2, the third unlock is the first one to be checked.
    if (errersLeft > 0) {
        --errersLeft;
        log(QStringLiteral("<- UNLOCK: answering !CMD ERRER (%1 more to come)").arg(errersLeft));
        reply(out, "UNLOCK", cmdError);
        return;
    }
    if (lastPassphrase.size() == passphraseBytes && checkPassphrase(lastPassphrase)) {
        log(QStringLiteral("<- UNLOCK: passphrase good, unlocked"));
        // Sent before the state changes: with silentAfterUnlock set, reply would otherwise swallow
        // the very answer that reports the success.
        reply(out, "UNLOCK", QByteArray(Wire::unlocked) + "\r\n");
        unlocked = true;
    } else {
        log(QStringLiteral("<- UNLOCK: wrong passphrase, still locked"));
        unlocked = false;
        reply(out, "UNLOCK", "UNLOCK FAILED\r\n");
    }
}

bool Badge::checkPassphrase(const QByteArray &ivAndCipher) const
{
    // The first 16 of the 32 bytes are the IV, the other 16 the encrypted text.
    const QByteArray plain = UnlockCipher::decrypt(key, ivAndCipher.left(16), ivAndCipher.mid(16));
    return UnlockCipher::equal(plain, passphrase);
}

// Turns one answer into a Reply, or into nothing when a silence fault applies. multiLine marks the
// replies that may get noise between their lines and clears the control flag.
void Badge::reply(QList<Reply> *out, const QByteArray &command, QByteArray bytes, bool multiLine)
{
    const bool isUnlockStep = command == "a" || command == "UNLOCK";
    if (faults.silent || fallenSilent || (faults.silentAfterUnlock && unlocked)) {
        log(QStringLiteral("   (silent)"));
        return;
    }
    if (faults.garbage) {
        // Noise lines between the reply's lines, never after its final OK.
        QList<QByteArray> lines;
        // Cuts the reply after each '\n', keeping it with its line; a rest without one becomes a
        // last piece of its own.
        int from = 0;
        while (from < bytes.size()) {
            int end = bytes.indexOf('\n', from);
            end = end < 0 ? bytes.size() : end + 1;
            lines.append(bytes.mid(from, end - from));
            from = end;
        }
        QByteArray mixed = noiseLine();
        for (int i = 0; i < lines.size(); ++i) {
            // One noise line always leads the reply. Further ones come with a chance of one in
            // five, but not directly before the last line: of four lines, only the second and
            // third can have noise in front.
            if (multiLine && i > 0 && i + 1 < lines.size() && rng() % 5 == 0)
                mixed += noiseLine();
            mixed += lines.at(i);
        }
        bytes = mixed;
    }
    // Done after the noise is mixed in, so the NUL is the very first byte of the reply.
    if (faults.nul && !isUnlockStep)
        bytes.prepend('\0');
    Reply r;
    r.bytes = bytes;
    r.unlockStep = isUnlockStep;
    r.unlockAnswer = command == "UNLOCK";
    r.control = !multiLine;
    r.command = commandWord(command);
    const QString name = QString::fromLatin1(r.command);
    // Only marks the reply, whose bytes stay complete here; cutting it off is left to the caller.
    // A set line is matched by its key alone, without the value.
    r.hangUp = !faults.hangupOn.isEmpty() && faults.hangupOn == name;
    out->append(r);
}

QByteArray Badge::noiseLine()
{
    // Nothing the tool could take for a marker, a hex digit, a key or a
    // line end.
    static const char pool[] = "~#%&*+=<>?@[]^_|{}$'`";
    QByteArray line;
    // Gives 3 to 14 noise bytes before the line end.
    const int n = 3 + int(rng() % 12);
    for (int i = 0; i < n; ++i) {
        if (rng() % 4 == 0)
            line += char(0x80 + rng() % 0x40); // never valid UTF-8 on its own
        else
            line += pool[rng() % (sizeof pool - 1)];
    }
    return line + "\r\n";
}

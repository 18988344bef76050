#pragma once

#include "pty.h"

#include <QByteArray>
#include <QList>
#include <QObject>

class QSocketNotifier;

// A badge played on the master side of a pseudo-terminal, driven by the
// event loop, so it answers while the tool sits in nested modal loops. It
// answers the probe, the unlock and READFLASH; it does not check the
// passphrase (the link's own tests do).
class FakeBadge : public QObject
{
    Q_OBJECT

public:
    FakeBadge();
    ~FakeBadge() override;

    bool isValid() const { return pty.isValid() && slaveFd >= 0; }
    QString portName() const { return pty.slavePath(); }

    // Everything the tool has written so far.
    QByteArray received() const { return all; }
    int count(const QByteArray &command) const { return all.count(command); }

    // The unlock reply waits for releaseUnlock().
    bool holdUnlock = false;
    // What the unlock is answered with.
    QByteArray unlockAnswer = "\r\nBOARD RozAvi\r\n";
    void releaseUnlock();

    // The READFLASH reply, sent in chunks of chunkSize bytes (0: at once),
    // chunkDelayMs apart; hangUpAfter > 0 hangs up after that many chunks.
    QByteArray flashReply = "OK\n";
    // The CONFIG? reply, sent at once.
    QByteArray configReply = "OK\n";
    int chunkSize = 0;
    int chunkDelayMs = 0;
    int hangUpAfter = 0;

    void hangUp();

    // A READFLASH reply text holding the given record lines.
    static QByteArray replyWithRecords(const QList<QByteArray> &hexRecords);

signals:
    void unlockRequested();
    void flashRequested();

private:
    void onReadable();
    void process();
    void sendFlashChunk(int offset, int chunkNumber);

    enum class State { Probe, Unlock, Ready };
    PtyPair pty;
    // Keeps the slave open, so the master never reads a hang-up while the
    // tool has the port closed.
    int slaveFd = -1;
    QSocketNotifier *notifier = nullptr;
    QByteArray all;
    QByteArray pending;
    State state = State::Probe;
    bool unlockHeld = false;
};

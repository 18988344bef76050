#pragma once

#include "badge.h"
#include "pty.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

class QSocketNotifier;

// The virtual badge's responder played on the master side of a
// pseudo-terminal inside the test process, driven by the event loop, so it
// answers while the tool sits in nested modal loops. It checks the unlock
// against the test settings' key and passphrase as they are when the tool
// first writes; what a test sets below must be set before then.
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
    // What the badge said of the talk, line by line.
    QStringList badgeLog;

    // The flash records and the settings the badge holds.
    QList<BadgeRecord> records;
    BadgeConfig config;
    // Sent as the whole CONFIG? reply (final "OK" included) in place of one
    // made from config: for replies no real configuration gives.
    QByteArray configReply;
    // Expects another passphrase, so every unlock fails.
    bool refuseUnlock = false;

    // Replies to these commands ("UNLOCK", "CONFIG?", ...) wait for release().
    QByteArrayList hold;
    // Sends the replies held so far, in order.
    void release();

    // The READFLASH reply leaves in chunks of chunkSize bytes (0: at once),
    // chunkDelayMs apart; hangUpAfter > 0 hangs up after that many chunks.
    int chunkSize = 0;
    int chunkDelayMs = 0;
    int hangUpAfter = 0;

    void hangUp();

    // Records sent as exactly these bytes, given in hex.
    static QList<BadgeRecord> recordsFromHex(const QList<QByteArray> &hexRecords);

signals:
    void unlockRequested();
    void flashRequested();

private:
    void onReadable();
    void answer(const Badge::Reply &reply);
    void sendFlashChunk(const QByteArray &reply, int offset, int chunkNumber);

    PtyPair pty;
    // Keeps the slave open, so the master never reads a hang-up while the
    // tool has the port closed.
    int slaveFd = -1;
    QSocketNotifier *notifier = nullptr;
    QByteArray all;
    std::unique_ptr<Badge> badge;
    QList<Badge::Reply> held;
};

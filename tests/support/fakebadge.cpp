/*
 * Plays a badge on the master side of a pseudo-terminal, so that a tool can talk to its slave
 * path. The notifier calls onReadable(), which drains the bytes, feeds them to a Badge made when
 * the first ones arrive, and then holds each reply or hands it to answer(). Flash replies go on to
 * sendFlashChunk(), which paces them with timers. All of this needs a running event loop.
 */
#include "fakebadge.h"

#include "base/programsettings.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

FakeBadge::FakeBadge()
{
    // Without a pseudo-terminal slaveFd stays -1 and notifier null, which the destructor and
    // hangUp() check for.
    if (!pty.isValid())
        return;
    slaveFd = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    notifier = new QSocketNotifier(pty.masterFd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &FakeBadge::onReadable);
}

FakeBadge::~FakeBadge()
{
    if (notifier)
        notifier->setEnabled(false);
    if (slaveFd >= 0)
        ::close(slaveFd);
}

void FakeBadge::hangUp()
{
    if (notifier)
        notifier->setEnabled(false);
    pty.hangUp();
    if (slaveFd >= 0)
        ::close(slaveFd);
    // Marks the descriptor as closed, so that the destructor does not close the same number again,
    // by then perhaps another file's.
    slaveFd = -1;
}

QList<BadgeRecord> FakeBadge::recordsFromHex(const QList<QByteArray> &hexRecords)
{
    QList<BadgeRecord> out;
    for (const QByteArray &hex : hexRecords) {
        BadgeRecord record;
        record.rawBytes = QByteArray::fromHex(hex);
        out.append(record);
    }
    return out;
}

void FakeBadge::onReadable()
{
    char buf[4096];
    QByteArray bytes;
    for (;;) {
        const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
        if (n <= 0)
            break;
        bytes.append(buf, int(n));
    }
    if (bytes.isEmpty())
        return;
    all += bytes;
    if (!badge) {
        // The secrets as the tool will use them; a key the settings lack
        // still gives the cipher its 16 bytes, and matches nothing.
        const LinkSettings settings = programLinkSettings()();
        QByteArray key = settings.unlockKey;
        if (key.size() != 16)
            key = QByteArray(16, '\0');
        const QByteArray passphrase =
            refuseUnlock ? QByteArray("another-passwd!!") : settings.unlockPassphrase;
        badge = std::make_unique<Badge>(key, passphrase, config, records, Badge::Faults(), 1,
                                        [this](const QString &line) { badgeLog.append(line); });
    }
    for (const Badge::Reply &reply : badge->feed(bytes)) {
        if (reply.unlockAnswer)
            emit unlockRequested();
        if (reply.command == "READFLASH")
            emit flashRequested();
        // Once one reply is held, all later ones queue behind it whatever their command, so
        // release() can send them in order.
        if (hold.contains(reply.command) || !held.isEmpty())
            held.append(reply);
        else
            answer(reply);
    }
}

void FakeBadge::release()
{
    const QList<Badge::Reply> replies = std::exchange(held, {});
    for (const Badge::Reply &reply : replies)
        answer(reply);
}

void FakeBadge::answer(const Badge::Reply &reply)
{
    if (reply.command == "READFLASH") {
        sendFlashChunk(reply.bytes, 0, 1);
        return;
    }
    if (reply.command == "CONFIG?" && !configReply.isEmpty()) {
        pty.write(configReply);
        return;
    }
    pty.write(reply.bytes);
}

void FakeBadge::sendFlashChunk(const QByteArray &reply, int offset, int chunkNumber)
{
    const int size = chunkSize > 0 ? chunkSize : reply.size();
    pty.write(reply.mid(offset, size));
    // With a 1000-byte reply, chunkSize 400 and hangUpAfter 2, bytes 0 to 799 leave in two chunks,
    // the hang-up follows 50 ms later and the last 200 bytes are never sent.
    const int next = offset + size;
    if (hangUpAfter > 0 && chunkNumber >= hangUpAfter) {
        QTimer::singleShot(50, this, &FakeBadge::hangUp);
        return;
    }
    if (next < reply.size())
        QTimer::singleShot(chunkDelayMs, this, [this, reply, next, chunkNumber] {
            sendFlashChunk(reply, next, chunkNumber + 1);
        });
}

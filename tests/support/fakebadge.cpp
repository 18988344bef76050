#include "fakebadge.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {
const QByteArray probe = "a";
const QByteArray unlockCommand = "\r\nUNLOCK\r\n";
const QByteArray lockCommand = "\r\nLOCK\r\n";
const QByteArray readFlashCommand = "READFLASH\r\n";
const QByteArray configCommand = "CONFIG?\r\n";
} // namespace

FakeBadge::FakeBadge()
{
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
    slaveFd = -1;
}

QByteArray FakeBadge::replyWithRecords(const QList<QByteArray> &hexRecords)
{
    QByteArray reply = "READFLASH\r\n";
    for (const QByteArray &hex : hexRecords)
        reply += "Record:" + hex + "\r\n";
    return reply + "OK\n";
}

void FakeBadge::onReadable()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
        if (n <= 0)
            break;
        all.append(buf, int(n));
        pending.append(buf, int(n));
    }
    process();
}

void FakeBadge::process()
{
    for (;;) {
        if (state != State::Unlock && pending.startsWith(probe)) {
            pending.remove(0, probe.size());
            state = State::Unlock;
            pty.write("OK\r\n");
            continue;
        }
        if (state == State::Unlock) {
            const int at = pending.indexOf(unlockCommand);
            if (at < 0)
                return;
            pending.remove(0, at + unlockCommand.size());
            state = State::Ready;
            emit unlockRequested();
            if (holdUnlock)
                unlockHeld = true;
            else
                pty.write(unlockAnswer);
            continue;
        }
        if (state == State::Ready) {
            if (pending.startsWith(lockCommand)) {
                pending.remove(0, lockCommand.size());
                continue;
            }
            if (pending.startsWith(configCommand)) {
                pending.remove(0, configCommand.size());
                pty.write(configReply);
                continue;
            }
            if (pending.startsWith(readFlashCommand)) {
                pending.remove(0, readFlashCommand.size());
                emit flashRequested();
                sendFlashChunk(0, 1);
                continue;
            }
        }
        return;
    }
}

void FakeBadge::releaseUnlock()
{
    if (!unlockHeld)
        return;
    unlockHeld = false;
    pty.write(unlockAnswer);
}

void FakeBadge::sendFlashChunk(int offset, int chunkNumber)
{
    const int size = chunkSize > 0 ? chunkSize : flashReply.size();
    pty.write(flashReply.mid(offset, size));
    const int next = offset + size;
    if (hangUpAfter > 0 && chunkNumber >= hangUpAfter) {
        QTimer::singleShot(50, this, &FakeBadge::hangUp);
        return;
    }
    if (next < flashReply.size())
        QTimer::singleShot(chunkDelayMs, this,
                           [this, next, chunkNumber] { sendFlashChunk(next, chunkNumber + 1); });
}

/*
 * Plays the device end of a serial line through the master of a pseudo-terminal. The code under
 * test shares this process's event loop, so both write and readUntil keep pumping events between
 * short polls; a blocking call would stop the very code they wait for. The other reading methods
 * are readUntil with a fixed predicate.
 */
#include "pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    // Non-blocking, so a full terminal gives EAGAIN in write instead of hanging the event loop.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0)
        return;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        ::close(master);
        master = -1;
        return;
    }
    // ptsname may return a static buffer, so the path is copied at once.
    slave = QString::fromLocal8Bit(ptsname(master));
    // Raw on the master side too, so no byte is translated or echoed.
    termios tio{};
    if (tcgetattr(master, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
    }
}

PtyPair::~PtyPair()
{
    hangUp();
}

void PtyPair::hangUp()
{
    if (master >= 0)
        ::close(master);
    // Lets a second call, such as the destructor's, do nothing instead of closing a reused
    // descriptor.
    master = -1;
}

void PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    QElapsedTimer timer;
    timer.start();
    // master is checked on every pass because events handled below may call hangUp.
    while (done < bytes.size() && master >= 0 && timer.elapsed() < 10000) {
        const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        // Full: let the tool read.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{master, POLLOUT, 0};
        ::poll(&p, 1, 5);
    }
}

QByteArray PtyPair::readUntil(const std::function<bool(const QByteArray &)> &pred, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (master >= 0) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
                char buf[4096];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, int(n));
            }
        }
        // Tested after every pass, even one without new bytes, so a timeout of 0 still makes one
        // attempt.
        if (pred(got) || timer.elapsed() >= timeoutMs)
            return got;
    }
}

QByteArray PtyPair::readUntilContains(const QByteArray &text, int timeoutMs)
{
    return readUntil([&](const QByteArray &b) { return b.contains(text); }, timeoutMs);
}

QByteArray PtyPair::drain(int ms)
{
    return readUntil([](const QByteArray &) { return false; }, ms);
}

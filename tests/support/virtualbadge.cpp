/*
 * Runs the badge program as a child process and gives tests a plain POSIX client for its terminal.
 * start() takes the first line the child prints as the terminal's path, which a test hands to a
 * RawTerminal. Both classes wait in short timed slices, so they need no event loop and notice a
 * dead child or a hang-up early.
 */
#include "virtualbadge.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

QString VirtualBadge::executable()
{
#ifdef KINETRACE_BADGE_PATH
    return QStringLiteral(KINETRACE_BADGE_PATH);
#else
    return QStringLiteral("kinetrace-badge");
#endif
}

VirtualBadge::~VirtualBadge()
{
    stop();
}

bool VirtualBadge::start(const QStringList &options, int timeoutMs)
{
    QStringList args = options;
    if (!args.contains(QStringLiteral("--settings")) && qEnvironmentVariableIsSet("KINETRACE_SETTINGS"))
        args << QStringLiteral("--settings") << qEnvironmentVariable("KINETRACE_SETTINGS");
    logFile.open();
    process.setStandardErrorFile(logFile.fileName());
    process.setProgram(executable());
    process.setArguments(args);
    process.start();
    if (!process.waitForStarted(timeoutMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Slices of 100 ms let the loop see the time limit and a child that exits without printing a
    // line.
    while (!process.canReadLine() && timer.elapsed() < timeoutMs && isRunning())
        process.waitForReadyRead(100);
    if (!process.canReadLine())
        return false;
    path = QString::fromLocal8Bit(process.readLine()).trimmed();
    return !path.isEmpty();
}

QString VirtualBadge::log()
{
    QFile f(logFile.fileName());
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

int VirtualBadge::stop()
{
    // An ended process still gives its exit code, so the destructor can call stop() again after a
    // test did.
    if (!isRunning())
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

RawTerminal::RawTerminal(const QString &path)
{
    fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
        // Raw mode turns off echo and CR/LF translation, so bytes pass unchanged.
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
}

RawTerminal::~RawTerminal()
{
    if (fd >= 0)
        ::close(fd);
}

void RawTerminal::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            // The terminal takes no more for now: wait up to 50 ms, then retry from `done`.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
    }
}

QByteArray RawTerminal::readUntilEnd(const QByteArray &end, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    // Only the tail is compared, after each read: bytes arriving behind `end` in the same read
    // keep the loop going.
    while (fd >= 0 && !hangup && !got.endsWith(end) && timer.elapsed() < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, int(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            hangup = true;
    }
    return got;
}

QByteArray RawTerminal::readFor(int ms)
{
    // No expected reply ends with this marker, so only the time or a hang-up stops the read.
    return readUntilEnd(QByteArray("\x01never\x02"), ms);
}

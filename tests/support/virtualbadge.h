#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

// Runs the kinetrace-badge executable for a test: the badge's terminal path,
// its log (standard error) and a clean stop.
class VirtualBadge
{
public:
    static QString executable();

    VirtualBadge() = default;
    ~VirtualBadge();
    VirtualBadge(const VirtualBadge &) = delete;
    VirtualBadge &operator=(const VirtualBadge &) = delete;

    // Starts it with these options (--settings is added from
    // KINETRACE_SETTINGS unless given) and waits for its terminal path.
    bool start(const QStringList &options = QStringList(), int timeoutMs = 10000);
    QString slavePath() const { return path; }
    // Everything the badge logged so far.
    QString log();
    bool isRunning() const { return process.state() != QProcess::NotRunning; }
    // SIGTERM, then waits; returns the exit code (-1 when it had to be killed).
    int stop();

private:
    QProcess process;
    QString path;
    // Standard error goes to a file, so the log can be read while the test
    // runs no event loop.
    QTemporaryFile logFile;
};

// A bare client on the badge's terminal: raw mode, blocking writes, reads
// with a time limit. No Qt serial code, so it tests the badge alone.
class RawTerminal
{
public:
    explicit RawTerminal(const QString &path);
    ~RawTerminal();
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;

    bool isOpen() const { return fd >= 0; }
    void write(const QByteArray &bytes);
    // Reads until the bytes read end with `end`, or the time is up.
    QByteArray readUntilEnd(const QByteArray &end, int timeoutMs = 5000);
    // Reads for this long and returns what came.
    QByteArray readFor(int ms);
    // True when the other side hung up.
    bool hungUp() const { return hangup; }

private:
    int fd = -1;
    bool hangup = false;
};

#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// A pseudo-terminal pair: the code under test opens slavePath() through
// QSerialPort, the test plays the badge on the master side.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return master >= 0; }
    QString slavePath() const { return slave; }
    int masterFd() const { return master; }

    // Writes everything, waiting for room when the terminal is full.
    void write(const QByteArray &bytes);

    // Reads what the tool has written so far, running the Qt event loop
    // meanwhile, until pred(all bytes read) holds or timeoutMs passes.
    QByteArray readUntil(const std::function<bool(const QByteArray &)> &pred, int timeoutMs = 3000);
    // Reads until the bytes read end with (or contain) the given text.
    QByteArray readUntilContains(const QByteArray &text, int timeoutMs = 3000);
    // Runs the event loop for ms and returns whatever arrived.
    QByteArray drain(int ms = 100);

    // Hangs up: closes the master so the slave side sees the device gone.
    void hangUp();

private:
    int master = -1;
    QString slave;
};

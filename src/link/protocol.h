#pragma once

#include "link/command.h"
#include "link/portlocator.h"
#include "link/record.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QOperatingSystemVersion>
#include <QSerialPort>
#include <QStringList>

#include <memory>

class QTimer;

// Baud rate by operating system: 19200 up to Windows 6.3, 9600 otherwise.
qint32 baudRateFor(const QOperatingSystemVersion &os);

// The device link: owns the serial port to the badge and the one current
// command, reads and judges the badge's replies.
class Protocol : public QObject
{
    Q_OBJECT

public:
    explicit Protocol(QObject *parent = nullptr);
    ~Protocol() override;

    void connectDevice();
    PortDescription findDevice();
    QString portName() const;

    void readFlash();
    void dumpConfig();
    void saveConfig(const QStringList &lines);

    void send(Command *command);
    void writeBytes(const QByteArray &bytes);

    bool isUnlocked() const { return unlocked; }
    bool isOpen() const { return port->isOpen(); }

    // Replaces how ports are listed and presence is tested (tests, devicePort).
    void setPortLocator(std::unique_ptr<PortLocator> locator);
    void setInactivityTimeout(int ms);

signals:
    void connectionDone(bool);
    void readFlashDone(QList<Record>);
    void dumpConfigDone(QStringList);
    // A READFLASH or CONFIG? reply stopped arriving, or the port failed
    // while an operation was under way. The reason is for the user.
    void operationAbandoned(const QString &reason);
    // Bytes of the READFLASH reply collected so far.
    void readProgress(qint64 bytes);
    // The unlock could not start because a program setting is missing or
    // malformed; the message names the setting and the file.
    void settingsProblem(const QString &message);

public slots:
    void onReadyRead();

private:
    QByteArray readChunk();
    void parseRecords();
    // (the rest is the implementation's)

    QSerialPort *port;
    QByteArray buffer;
    bool unlocked = false;
    Command *currentCommand = nullptr;
};

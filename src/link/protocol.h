#pragma once

#include "link/command.h"
#include "link/linklog.h"
#include "link/portlocator.h"
#include "link/record.h"
#include "link/reply.h"

#include <QByteArray>
#include <QElapsedTimer>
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
//
// What a user interface sees, by signal:
// - connectionDone(true) once connectDevice has opened the port and sent the
//   probe, and a second time when the badge accepts the unlock.
// - connectionDone(false): no badge, the port can't be opened, the badge
//   refused the unlock, or the port failed before the unlock completed.
// - settingsProblem(message), always followed at once by
//   connectionDone(false): the unlock key or passphrase in the program
//   settings is missing or malformed. The message names the setting and the
//   file, never a value; show it instead of a generic "not connected". The
//   port is closed and nothing secret was sent.
// - operationAbandoned(reason), at most once per operation: a READFLASH or
//   CONFIG? reply stopped arriving for the inactivity time-out, or the port
//   failed (badge unplugged) while a READFLASH, CONFIG? or save was under
//   way. No readFlashDone/dumpConfigDone follows for that operation. On a
//   port failure the port is closed and the next connectDevice starts afresh.
// - readProgress(bytes) for each chunk of a READFLASH reply being collected.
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

    // Replaces how ports are listed and presence is tested (tests). Without
    // it the link follows the devicePort setting, read at every connection.
    void setPortLocator(std::unique_ptr<PortLocator> locator);
    void setInactivityTimeout(int ms);

    // The reply reader's work for one chunk, as if the port had delivered it
    // (logging included). onReadyRead reads the port and does the same;
    // fuzzers and benchmarks drive the reader through this.
    void handleChunk(const QByteArray &chunk);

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

    void logCommand();
    void logReading(const QByteArray &chunk);
    void respond(const QByteArray &chunk);
    void collect(const QByteArray &chunk);
    void completeConfig();
    void saveStep(const QByteArray &response);
    void startUnlock();
    void startAwaiting();
    void stopAwaiting();
    bool operationUnderway();
    void closePort();
    void dropCommand();
    void abandon();
    void reportSettingsProblem(const QString &message);
    void followDevicePortSetting();
    void onPortError(QSerialPort::SerialPortError error);
    void onPortFailure();
    void onInactivity();

    QSerialPort *port;
    QByteArray buffer;
    bool unlocked = false;
    Command *currentCommand = nullptr;

    std::unique_ptr<PortLocator> locator;
    bool locatorFromCaller = false;
    // The devicePort setting the locator was made for.
    QString locatorPort;
    // Where the text of buffer ends and whether it is complete.
    ReplyTracker tracker;
    // APPKEY redaction carried across chunks; `redactNext` is the state
    // after the chunk being handled.
    AppKeyRedactor::State redactState;
    AppKeyRedactor::State redactNext;
    // A READFLASH or CONFIG? reply is awaited: inactivity is watched.
    bool awaitingReply = false;
    QTimer *inactivityTimer;
    QElapsedTimer sinceLastByte;
    int inactivityMs;
    bool failurePending = false;
    LinkLog log;
};

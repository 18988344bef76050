#pragma once

#include "base/linksettings.h"
#include "link/command.h"
#include "link/portlocator.h"
#include "link/record.h"
#include "link/reply.h"
#include "link/wiretrace.h"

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
// command, reads and judges the badge's replies. It is always in one State.
//
// What a user interface sees, by signal:
// - connectionDone(true) once connectDevice has opened the port and sent the
//   probe, and a second time when the badge accepts the unlock (Ready).
// - connectionFailed(reason), always followed at once by
//   connectionDone(false): no badge, the port can't be opened, the badge
//   refused the unlock or did not unlock within the unlock time-out, the port
//   failed before the unlock completed, or a program setting is unusable
//   (settingsProblem(message) comes first then; the reason is that message).
// - Each request (readFlash, dumpConfig, saveConfig) answers at once with a
//   Request: Started, AwaitingUnlock (it starts by itself once the badge is
//   unlocked) or Refused with a reason for the user. An accepted request ends
//   with exactly one of: its done signal (readFlashDone, dumpConfigDone,
//   saveConfigDone), saveConfigRefused (a save only) or
//   operationAbandoned(reason).
// - readProgress(bytes) for each chunk of a READFLASH reply being collected.
//
// Windows connect with Qt::QueuedConnection: a modal dialog must not run
// inside the port's own notification.
class Protocol : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Probing, Unlocking, Ready, Reading, Saving };
    Q_ENUM(State)

    enum class Outcome { Started, AwaitingUnlock, Refused };
    struct Request
    {
        Outcome outcome = Outcome::Refused;
        QString reason; // Refused: what to tell the user
        bool accepted() const { return outcome != Outcome::Refused; }
    };

    // settings is asked at every connectDevice.
    explicit Protocol(LinkSettingsSource settings, QObject *parent = nullptr);
    ~Protocol() override;

    State state() const { return linkState; }

    void connectDevice();
    PortDescription findDevice();
    QString portName() const;

    Request readFlash();
    Request dumpConfig();
    // Set lines ("KEY VALUE\r\n"); "CONFIG:SAVE\r\n" follows them.
    Request saveConfig(const QStringList &lines);

    // Makes command the current one and writes its bytes. The requests above
    // are the way to talk to the badge; this bypasses the state.
    void send(std::unique_ptr<Command> command);
    void writeBytes(const QByteArray &bytes);

    bool isUnlocked() const { return unlocked; }
    bool isOpen() const { return port->isOpen(); }

    // Replaces how ports are listed and presence is tested (tests). Without
    // it the link follows the devicePort setting, read at every connection.
    void setPortLocator(std::unique_ptr<PortLocator> locator);
    void setInactivityTimeout(int ms);
    // How long the probe may go unanswered before the unlock is sent.
    void setProbeTimeout(int ms);
    void setUnlockTimeout(int ms);

    // The reply reader's work for one chunk, as if the port had delivered it
    // (logging included). onReadyRead reads the port and does the same;
    // fuzzers and benchmarks drive the reader through this.
    void handleChunk(const QByteArray &chunk);

    static const char busy[];
    static const char notConnected[];
    static const char noAnswer[];
    static const char tooLong[];

signals:
    void stateChanged(Protocol::State state);
    void connectionDone(bool);
    void connectionFailed(const QString &reason);
    void readFlashDone(QList<Record>);
    void dumpConfigDone(QStringList);
    // Every set line and CONFIG:SAVE were answered OK.
    void saveConfigDone();
    // The badge refused this set line (without its CR LF) at every try;
    // CONFIG:SAVE was not sent.
    void saveConfigRefused(const QString &line);
    // An accepted request ended without its reply: silence, a reply that can
    // no longer complete or grew too long, the port failed, or the unlock it
    // waited for failed. The reason is for the user.
    void operationAbandoned(const QString &reason);
    // Bytes of the READFLASH reply collected so far.
    void readProgress(qint64 bytes);
    // The unlock could not start because a program setting is missing or
    // malformed; the message names the setting and the file.
    void settingsProblem(const QString &message);

public slots:
    void onReadyRead();

private:
    struct Pending
    {
        CommandType type = Auth;
        QStringList lines;
    };

    void setState(State next);
    Request request(CommandType type, const QStringList &lines);
    void start(const Pending &what);
    void respond(const QByteArray &chunk);
    void judgeLines(const QByteArray &chunk);
    void judge(const QByteArray &lines);
    void collect(const QByteArray &chunk);
    void parseRecords();
    void completeConfig();
    void saveStep(const QByteArray &answer);
    void startUnlock();
    void unlockSucceeded();
    void failConnection(const QString &reason);
    void startAwaiting();
    void stopAwaiting();
    void closePort();
    void dropCommand();
    void finishOperation();
    void abandon(const QString &reason);
    void followDevicePortSetting(const QString &fixedPort);
    void onPortError(QSerialPort::SerialPortError error);
    void onPortFailure();
    void onInactivity();
    void onUnlockTimeout();

    LinkSettingsSource settingsSource;
    LinkSettings settings;
    QSerialPort *port;
    QByteArray buffer;
    bool unlocked = false;
    std::unique_ptr<Command> currentCommand;
    State linkState = State::Closed;
    // A request made while the badge was being unlocked.
    std::unique_ptr<Pending> pending;
    // Control reply bytes after the last line feed, judged once complete.
    QByteArray partialLine;
    // Sends of the current set line so far.
    int lineTries = 0;

    std::unique_ptr<PortLocator> locator;
    bool locatorFromCaller = false;
    // The devicePort setting the locator was made for.
    QString locatorPort;
    // Where the text of buffer ends and whether it is complete.
    ReplyTracker tracker;
    WireTrace trace;
    // A reply is awaited: silence is watched.
    bool awaitingReply = false;
    QTimer *inactivityTimer;
    QTimer *unlockTimer;
    QTimer *unlockRetryTimer;
    QElapsedTimer sinceLastByte;
    int inactivityMs;
    int probeMs;
    bool failurePending = false;
};

Q_DECLARE_METATYPE(Protocol::State)

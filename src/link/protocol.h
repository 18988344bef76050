#pragma once

#include "base/linksettings.h"
#include "link/linkfailure.h"
#include "link/portlocator.h"
#include "link/record.h"
#include "link/session.h"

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

// The transport: owns the serial port to the badge, finds it, opens it, and
// feeds the Session (the protocol without I/O) the bytes read and the passing
// of time; writes what the session asks and runs its one timer. Port
// failures go to the session, which reports the outcome.
//
// What a user interface sees, by signal:
// - connectionDone(true) once connectDevice has opened the port and sent the
//   probe, and a second time when the badge accepts the unlock (Ready).
// - connectionFailed(failure), always followed at once by
//   connectionDone(false): no badge, the port can't be opened, the badge
//   refused the unlock, did not unlock within the unlock time-out, or went
//   away, or a program setting is unusable (settingsProblem(message) comes
//   first then).
// - Each request (readFlash, dumpConfig, saveConfig) answers at once with a
//   Request: Started, AwaitingUnlock (it starts by itself once the badge is
//   unlocked) or Refused with a failure. An accepted request ends with
//   exactly one of: its done signal (readFlashDone, dumpConfigDone,
//   saveConfigDone), saveConfigRefused (a save only) or
//   operationAbandoned(failure).
// - readProgress(bytes) for each chunk of a READFLASH reply being collected,
//   then, for a reply whose records take more than a moment to decode,
//   decodeProgress(done, total) between the slices of its decoding, the
//   last one all of them, before readFlashDone.
//
// Windows connect with Qt::QueuedConnection: a modal dialog must not run
// inside the port's own notification.
class Protocol : public QObject
{
    Q_OBJECT

public:
    // Session::State's values, known to the meta-object system.
    enum class State { Closed, Probing, Unlocking, Ready, Reading, Saving, Locking };
    Q_ENUM(State)

    using Outcome = Session::Outcome;
    struct Request
    {
        Outcome outcome = Outcome::Refused;
        LinkFailure failure = LinkFailure::None; // Refused: why
        bool accepted() const { return outcome != Outcome::Refused; }
    };

    // settings is asked at every connectDevice.
    explicit Protocol(LinkSettingsSource settings, QObject *parent = nullptr,
                      Session::Timing timing = Session::Timing::standard(),
                      RandomSource random = randomBytes);
    // Closes the port without a word to the badge: its owner locks it first
    // (closeAndWait).
    ~Protocol() override;

    State state() const { return State(session.state()); }

    void connectDevice();
    // Ends the connection: LOCK when unlocked, its answer awaited (bounded),
    // then the port closes and the state becomes Closed.
    void disconnectDevice();
    // The same at once, for an owner that can run no event loop: LOCK's
    // answer is awaited here (bounded) before the port closes.
    void closeAndWait();
    // Whether the settings read now lead to the open port: a search would
    // choose it, or devicePort names it.
    bool settingsLeadHere();
    QString portName() const;

    Request readFlash();
    Request dumpConfig();
    // Set lines ("KEY VALUE\r\n"); "CONFIG:SAVE\r\n" follows them.
    Request saveConfig(const QStringList &lines);

    // Why the last connectDevice() could not open its port (cause None
    // when it could, or failed otherwise).
    PortProblem portProblem() const { return problem; }

    bool isUnlocked() const { return session.isUnlocked(); }
    bool isOpen() const { return port->isOpen(); }

    // Replaces how ports are listed and presence is tested. Without it the
    // link follows the devicePort setting, read at every connection.
    void setPortLocator(std::unique_ptr<PortLocator> locator);

signals:
    void stateChanged(Protocol::State state);
    void connectionDone(bool);
    void connectionFailed(LinkFailure failure);
    void readFlashDone(RecordList);
    void dumpConfigDone(QStringList);
    // Every set line and CONFIG:SAVE were answered OK.
    void saveConfigDone();
    // The badge refused this set line (without its CR LF) at every try;
    // CONFIG:SAVE was not sent.
    void saveConfigRefused(const QString &line);
    // An accepted request ended without its reply: silence, a reply that can
    // no longer complete or grew too long, the port failed, or the unlock it
    // waited for failed.
    void operationAbandoned(LinkFailure failure);
    // Bytes of the READFLASH reply collected so far.
    void readProgress(qint64 bytes);
    // Record lines of the complete READFLASH reply decoded so far, of all.
    void decodeProgress(qint64 done, qint64 total);
    // The unlock could not start because a program setting is missing or
    // malformed; the message names the setting and the file.
    void settingsProblem(const QString &message);

private:
    Request request(Session::Operation operation, const QStringList &lines = QStringList());
    PortDescription findDevice();
    void followDevicePortSetting(const QString &fixedPort);
    void onReadyRead();
    void onPortError(QSerialPort::SerialPortError error);
    void onPortFailure();
    void onTimer();
    // Writes what the session asks, reports its events and sets the timer.
    void pump();
    void dropUnread();
    // Opens the port found, holding the device's own lock (flock on the
    // device node, which a symbolic link or another path to the same device
    // shares); false with `problem` set.
    bool openPort(const QString &name);
    // Whether these settings lead to the open port.
    bool leadsHere(const LinkSettings &settings);
    void closePort();
    qint64 now() const { return clock.elapsed(); }

    LinkSettingsSource settingsSource;
    Session session;
    QSerialPort *port;
    QTimer *timer;
    QElapsedTimer clock;
    std::unique_ptr<PortLocator> locator;
    bool locatorFromCaller = false;
    // The devicePort setting the locator was made for.
    QString locatorPort;
    bool pumping = false;
    int deviceLock = -1; // a descriptor of the open device holding its lock
    PortProblem problem;
    bool failurePending = false;
};

Q_DECLARE_METATYPE(Protocol::State)

#pragma once

#include "base/linksettings.h"
#include "link/linkfailure.h"
#include "link/record.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class Protocol;

// The one owner of the link to the badge: made by the composition root and
// handed to the jobs, it alone opens, reuses and closes the port and locks
// the badge. Each of probed(), unlocked() and failed() comes at most once
// per connectDevice(); closed() once the port is closed.
class BadgeLink : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Probing, Unlocking, Ready, Reading, Saving, Locking };
    Q_ENUM(State)

    struct Request
    {
        bool accepted = false;
        LinkFailure failure = LinkFailure::None; // not accepted: why
    };

    // The badge the program settings lead to, read at every connection.
    explicit BadgeLink(LinkSettingsSource settings, QObject *parent = nullptr);
    // The same, giving up on a badge that stays silent for `silenceMs` (no
    // byte of an awaited reply, no unlock) instead of the standard time;
    // 0 keeps the standard.
    BadgeLink(LinkSettingsSource settings, int silenceMs, QObject *parent = nullptr);
    // Around a transport made by the caller (its timing, its port locator).
    explicit BadgeLink(std::unique_ptr<Protocol> transport, QObject *parent = nullptr);
    // Locks the badge (its answer awaited, bounded) and closes the port.
    ~BadgeLink() override;

    State state() const;
    // Why the last connection ended before the unlock (None while it has
    // not); for a settings problem, the sentence naming the setting.
    LinkFailure lastFailure() const { return failure; }
    QString lastSettingsMessage() const { return failureMessage; }
    // Why the port could not be opened, when the last connection ended
    // with OpenFailed.
    PortProblem portProblem() const;
    // Unlocked, with no request under way.
    bool isReady() const { return state() == State::Ready; }
    QString portName() const;

    // Opens and unlocks the badge the settings lead to now. A link already
    // open and unlocked is reused only when it is that same port (probed()
    // and unlocked() at once); another one is locked and closed first.
    void connectDevice();
    // LOCK when the badge is or may be unlocked, its answer awaited; then the
    // port closes (closed()). A request under way is abandoned.
    void close();
    // The same, returning once the port is closed; for an owner about to
    // end, also where no event loop can run.
    void closeAndWait();

    // A request made while the link probes or unlocks starts by itself once
    // the badge is unlocked; one while it is closed is refused.
    Request readFlash();
    Request dumpConfig();
    // Set lines ("KEY VALUE\r\n"); "CONFIG:SAVE\r\n" follows them.
    Request saveConfig(const QStringList &lines);

signals:
    void stateChanged(BadgeLink::State state);
    // The port is open and the probe written.
    void probed();
    // The badge took the unlock (or an unlocked link is reused).
    void unlocked();
    // The connection ended before the unlock; for a settings problem,
    // `settingsMessage` names the setting and the file.
    void failed(LinkFailure failure, const QString &settingsMessage);
    void closed();

    void readFlashDone(RecordList records);
    void dumpConfigDone(QStringList lines);
    void saveConfigDone();
    void saveConfigRefused(const QString &line);
    void operationAbandoned(LinkFailure failure);
    void readProgress(qint64 bytes);
    void decodeProgress(qint64 done, qint64 total);

private:
    void wire();
    void open();
    void onConnectionDone(bool success);

    std::unique_ptr<Protocol> protocol;
    // connectDevice() waits for the old port to close first.
    bool reconnectWhenClosed = false;
    bool probedSent = false;
    QString settingsMessage;
    LinkFailure failure = LinkFailure::None;
    QString failureMessage;
};

Q_DECLARE_METATYPE(BadgeLink::State)

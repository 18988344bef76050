/*
 * Wraps the transport and adds three things: it splits connectionDone into probed and unlocked,
 * keeps the last failure with its message, and moves to another port when the settings lead there.
 * Requests go straight to the transport, and their results return through the signals joined in
 * wire(). A pending move is held in reconnectWhenClosed until the old port is closed.
 */
#include "ops/badgelink.h"

#include "link/protocol.h"

#include <QDebug>

BadgeLink::BadgeLink(LinkSettingsSource settings, QObject *parent)
    : BadgeLink(std::make_unique<Protocol>(std::move(settings)), parent)
{}

namespace {

// A positive silenceMs replaces both the inactivity and the unlock limit: 60000 gives each of them
// a minute. Zero or less keeps the standard times.
Session::Timing timingFor(int silenceMs)
{
    Session::Timing timing = Session::Timing::standard();
    if (silenceMs > 0) {
        timing.inactivityMs = silenceMs;
        timing.unlockMs = silenceMs;
    }
    return timing;
}

} // namespace

BadgeLink::BadgeLink(LinkSettingsSource settings, int silenceMs, QObject *parent)
    : BadgeLink(std::make_unique<Protocol>(std::move(settings), nullptr, timingFor(silenceMs)), parent)
{}

BadgeLink::BadgeLink(std::unique_ptr<Protocol> transport, QObject *parent)
    : QObject(parent)
    , protocol(std::move(transport))
{
    qRegisterMetaType<BadgeLink::State>();
    wire();
}

BadgeLink::~BadgeLink()
{
    // Cut off first, or the Closed report from closeAndWait() could reach the handler in wire()
    // and open a port during destruction.
    protocol->disconnect(this);
    protocol->closeAndWait();
}

void BadgeLink::wire()
{
    Protocol *const link = protocol.get();
    connect(link, &Protocol::stateChanged, this, [this](Protocol::State state) {
        emit stateChanged(State(state));
        if (state != Protocol::State::Closed)
            return;
        emit closed();
        if (reconnectWhenClosed) {
            reconnectWhenClosed = false;
            open();
        }
    });
    connect(link, &Protocol::connectionDone, this, &BadgeLink::onConnectionDone);
    connect(link, &Protocol::settingsProblem, this,
            [this](const QString &message) { settingsMessage = message; });
    connect(link, &Protocol::connectionFailed, this, [this](LinkFailure why) {
        // Stored before the signal goes out, so that slots asking the link see the same reason.
        // The message was left by settingsProblem, which has to arrive before this.
        failure = why;
        failureMessage = why == LinkFailure::SettingsProblem ? settingsMessage : QString();
        settingsMessage.clear();
        emit failed(failure, failureMessage);
    });
    connect(link, &Protocol::readFlashDone, this, &BadgeLink::readFlashDone);
    connect(link, &Protocol::dumpConfigDone, this, &BadgeLink::dumpConfigDone);
    connect(link, &Protocol::saveConfigDone, this, &BadgeLink::saveConfigDone);
    connect(link, &Protocol::saveConfigRefused, this, &BadgeLink::saveConfigRefused);
    connect(link, &Protocol::operationAbandoned, this, &BadgeLink::operationAbandoned);
    connect(link, &Protocol::readProgress, this, &BadgeLink::readProgress);
    connect(link, &Protocol::decodeProgress, this, &BadgeLink::decodeProgress);
}

void BadgeLink::onConnectionDone(bool success)
{
    // The transport says "done" once the probe is written and again once
    // unlocked; an unlocked link it reuses says it once.
    if (!success)
        return;
    if (probedSent) {
        emit unlocked();
        return;
    }
    probedSent = true;
    emit probed();
    if (protocol->isUnlocked())
        emit unlocked();
}

BadgeLink::State BadgeLink::state() const
{
    return State(protocol->state());
}

PortProblem BadgeLink::portProblem() const
{
    return protocol->portProblem();
}

QString BadgeLink::portName() const
{
    return protocol->portName();
}

void BadgeLink::connectDevice()
{
    if (reconnectWhenClosed)
        return;
    if (protocol->isOpen() && protocol->isUnlocked() && !protocol->settingsLeadHere()) {
        // The settings now lead elsewhere: the badge on the old port is
        // locked before another one is opened.
        qDebug() << "The settings lead to another port than " << protocol->portName();
        // Set before disconnecting, since the Closed report may come within the call; the handler
        // in wire() then opens the new port.
        reconnectWhenClosed = true;
        protocol->disconnectDevice();
        // A flag still set on a closed port was not used up by a report, so the opening happens
        // here. While LOCK's answer is awaited the state is not Closed, and the handler opens
        // later.
        if (reconnectWhenClosed && state() == State::Closed) {
            reconnectWhenClosed = false;
            open();
        }
        return;
    }
    open();
}

void BadgeLink::open()
{
    // Makes the next connectionDone count as the probe, not as the unlock.
    probedSent = false;
    settingsMessage.clear();
    failure = LinkFailure::None;
    failureMessage.clear();
    protocol->connectDevice();
}

void BadgeLink::close()
{
    // Without this the Closed report would open the other port after a close was asked for.
    reconnectWhenClosed = false;
    protocol->disconnectDevice();
}

void BadgeLink::closeAndWait()
{
    reconnectWhenClosed = false;
    protocol->closeAndWait();
}

namespace {

BadgeLink::Request requestOf(const Protocol::Request &request)
{
    return {request.accepted(), request.failure};
}

} // namespace

BadgeLink::Request BadgeLink::readFlash()
{
    return requestOf(protocol->readFlash());
}

BadgeLink::Request BadgeLink::dumpConfig()
{
    return requestOf(protocol->dumpConfig());
}

// Acceptance says only that the request was taken; how the save went comes as saveConfigDone,
// saveConfigRefused or operationAbandoned.
BadgeLink::Request BadgeLink::saveConfig(const QStringList &lines)
{
    return requestOf(protocol->saveConfig(lines));
}

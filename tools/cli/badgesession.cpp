/*
 * Turns the link's signal-driven requests into blocking calls for the command line. Each step
 * connects its handlers, starts a request and runs a local event loop until a result, a link
 * failure or an interruption ends it; link failures are then mapped to an exit code and a message.
 * open() has to succeed before the reading and saving steps are of use, and the destructor closes
 * whatever connection is left.
 */
#include "badgesession.h"

#include "base/programsettings.h"
#include "link/protocol.h"

#include <QDebug>
#include <QEventLoop>

using CliExit::Failure;

namespace {

// Returns false in every case, so a step can fill in the failure and leave in one return
// statement.
bool fail(Failure *failure, CliExit::Code code, const QString &message)
{
    failure->code = code;
    failure->message = message;
    return false;
}

// The command line's words and exit code for what stopped the link.
Failure failureOf(LinkFailure why)
{
    // With no default label, the compiler can warn when a new LinkFailure value is not handled.
    // The values that break out share the NoAnswer exit code but keep the link's own text.
    switch (why) {
    case LinkFailure::Refused:
        return {CliExit::UnlockRefused, QStringLiteral("The badge refused the unlock.")};
    case LinkFailure::WentAway:
        return {CliExit::NoBadge, QStringLiteral("The badge went away (unplugged or hung up).")};
    case LinkFailure::NotConnected:
    case LinkFailure::NotFound:
    case LinkFailure::OpenFailed:
        return {CliExit::NoBadge, QString::fromLatin1(linkFailureText(why))};
    case LinkFailure::NoAnswer:
    case LinkFailure::TooLong:
    case LinkFailure::Busy:
    case LinkFailure::None:
    case LinkFailure::SettingsProblem:
    case LinkFailure::SettingRefused:
        break;
    }
    return {CliExit::NoAnswer, QString::fromLatin1(linkFailureText(why))};
}

bool interrupted(Failure *failure)
{
    if (!Interruption::received())
        return false;
    fail(failure, CliExit::Interrupted, QStringLiteral("Interrupted"));
    return true;
}

// The settings file as the window reads it, at every connection; --port in
// place of the search and devicePort.
LinkSettingsSource settingsWithPort(const QString &port)
{
    // The port is captured by copy because the link calls this function after the constructor's
    // argument may be gone. An empty port leaves the file's devicePort in force.
    return [port] {
        LinkSettings settings = ProgramSettings().linkSettings();
        if (!port.isEmpty())
            settings.devicePort = port;
        return settings;
    };
}

// Runs one accepted request until the link reports its end. `connect`
// hooks the request's own done signals to `finish`.
class RequestEnd
{
public:
    RequestEnd(Protocol *link, Interruption *interruption)
    {
        QObject::connect(link, &Protocol::operationAbandoned, &guard, [this](LinkFailure why) {
            abandoned = why;
            loop.quit();
        });
        QObject::connect(interruption, &Interruption::interrupted, &guard, [this] { loop.quit(); });
    }
    void finish() { loop.quit(); }
    // False with the failure when the request was refused, abandoned or
    // interrupted.
    bool wait(const Protocol::Request &request, const bool &done, Failure *failure)
    {
        // A request that was not accepted is answered from its own failure, without entering the
        // loop.
        if (!request.accepted()) {
            *failure = failureOf(request.failure);
            return false;
        }
        // `done` is a reference, so it also shows a result that arrived while the request was
        // being started. quit() has no effect on a loop that is not running yet, so entering it
        // after the end was already reported could wait forever.
        if (!done && abandoned == LinkFailure::None && !Interruption::received())
            loop.exec();
        // A finished result wins over a signal that came in meanwhile; the next step's opening
        // check then reports the interruption.
        if (done)
            return true;
        if (interrupted(failure))
            return false;
        *failure = failureOf(abandoned);
        return false;
    }

    // Context object for the handlers of one request: they are disconnected when it is destroyed,
    // so none can later touch the step's local variables.
    QObject guard;
    LinkFailure abandoned = LinkFailure::None;

private:
    QEventLoop loop;
};

} // namespace

BadgeSession::BadgeSession(const QString &port, QObject *parent)
    : QObject(parent)
    , link(std::make_unique<Protocol>(settingsWithPort(port)))
{
    if (!port.isEmpty())
        qDebug() << "Using the port given on the command line: " << port;
}

BadgeSession::~BadgeSession()
{
    // LOCK, and its answer awaited, before the port closes.
    if (link->state() != Protocol::State::Closed) {
        QEventLoop loop;
        // Connected before the disconnect is requested, and the state is tested again after it,
        // because the link may reach Closed before the loop starts.
        connect(link.get(), &Protocol::stateChanged, &loop, [&](Protocol::State state) {
            if (state == Protocol::State::Closed)
                loop.quit();
        });
        link->disconnectDevice();
        if (link->state() != Protocol::State::Closed)
            loop.exec();
    }
}

QString BadgeSession::portName() const
{
    return link->portName();
}

bool BadgeSession::open(Failure *failure)
{
    QEventLoop loop;
    bool probed = false;
    bool ended = false;
    LinkFailure reason = LinkFailure::NotFound;
    QString settingsProblem;
    QObject guard;
    connect(link.get(), &Protocol::settingsProblem, &guard,
            [&](const QString &message) { settingsProblem = message; });
    connect(link.get(), &Protocol::connectionFailed, &guard, [&](LinkFailure why) { reason = why; });
    connect(&interruption, &Interruption::interrupted, &guard, [&] { loop.quit(); });
    // A successful connection reports twice: the first success marks the probe and keeps the loop
    // waiting, the second ends it. A failure ends it at either point.
    connect(link.get(), &Protocol::connectionDone, &guard, [&](bool success) {
        if (success && !probed) {
            probed = true;
            return;
        }
        ended = true;
        loop.quit();
    });
    link->connectDevice();
    if (!ended && !Interruption::received())
        loop.exec();
    // The link's state decides, not the flags above, so a badge that became Ready counts as open
    // even if a signal arrived too.
    if (link->state() == Protocol::State::Ready)
        return true;
    if (interrupted(failure))
        return false;
    // An interruption is reported ahead of this, and a settings problem ahead of the link's
    // reason, since its message says more.
    if (!settingsProblem.isEmpty())
        return fail(failure, CliExit::FileError, settingsProblem);
    *failure = failureOf(reason);
    return false;
}

bool BadgeSession::readRecords(RecordList *records, const ReadProgress &progress, Failure *failure)
{
    // A signal between two steps stops before the next is sent.
    if (interrupted(failure))
        return false;
    RequestEnd end(link.get(), &interruption);
    bool done = false;
    // Handlers are connected before readFlash() is called in the last line, so a reply reported at
    // once is not missed.
    connect(link.get(), &Protocol::readFlashDone, &end.guard, [&](const RecordList &received) {
        *records = received;
        done = true;
        end.finish();
    });
    // An empty std::function throws when called, so a callback is connected only if the caller set
    // one.
    if (progress.received)
        connect(link.get(), &Protocol::readProgress, &end.guard, progress.received);
    if (progress.decoded)
        connect(link.get(), &Protocol::decodeProgress, &end.guard, progress.decoded);
    return end.wait(link->readFlash(), done, failure);
}

bool BadgeSession::readConfig(QStringList *lines, Failure *failure)
{
    if (interrupted(failure))
        return false;
    RequestEnd end(link.get(), &interruption);
    bool done = false;
    connect(link.get(), &Protocol::dumpConfigDone, &end.guard, [&](const QStringList &received) {
        // A value ends before the CR of its line's CR LF.
        *lines = received;
        for (QString &line : *lines) {
            // One CR at most is removed: "42\r" becomes "42", and a line without it stays as it
            // is.
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        }
        done = true;
        end.finish();
    });
    return end.wait(link->dumpConfig(), done, failure);
}

bool BadgeSession::save(const QStringList &lines, Failure *failure)
{
    if (interrupted(failure))
        return false;
    RequestEnd end(link.get(), &interruption);
    bool done = false;
    QString refused;
    connect(link.get(), &Protocol::saveConfigDone, &end.guard, [&] {
        done = true;
        end.finish();
    });
    // A refusal leaves `done` false, so wait() returns false with a general failure; the refused
    // line is kept to replace it below.
    connect(link.get(), &Protocol::saveConfigRefused, &end.guard, [&](const QString &line) {
        refused = line;
        end.finish();
    });
    if (end.wait(link->saveConfig(lines), done, failure))
        return true;
    // Overwrites what wait() stored, so the user is told which setting was refused. With no
    // refused line, wait()'s failure stands.
    if (!refused.isEmpty())
        return fail(failure, CliExit::SettingRefused,
                    QStringLiteral("The badge refused the setting \"%1\".").arg(refused));
    return false;
}

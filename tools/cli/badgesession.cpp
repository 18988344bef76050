#include "badgesession.h"

#include "base/programsettings.h"
#include "link/protocol.h"

#include <QDebug>
#include <QEventLoop>

using CliExit::Failure;

namespace {

bool fail(Failure *failure, CliExit::Code code, const QString &message)
{
    failure->code = code;
    failure->message = message;
    return false;
}

// The exit code for the link's reason to give up on a request.
CliExit::Code codeFor(const QString &reason)
{
    return reason == QLatin1String(Protocol::notConnected) ? CliExit::NoBadge : CliExit::NoAnswer;
}

// The settings file as the window reads it, at every connection; --port in
// place of the search and devicePort.
LinkSettingsSource settingsWithPort(const QString &port)
{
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
    explicit RequestEnd(Protocol *link)
    {
        QObject::connect(link, &Protocol::operationAbandoned, &guard, [this](const QString &reason) {
            abandoned = reason;
            loop.quit();
        });
    }
    void finish() { loop.quit(); }
    // False with the failure when the request was refused or abandoned.
    bool wait(const Protocol::Request &request, const bool &done, Failure *failure)
    {
        if (!request.accepted())
            return fail(failure, codeFor(request.reason), request.reason);
        if (!done && abandoned.isNull())
            loop.exec();
        if (done)
            return true;
        return fail(failure, codeFor(abandoned), abandoned);
    }

    QObject guard;
    QString abandoned;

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

BadgeSession::~BadgeSession() = default;

QString BadgeSession::portName() const
{
    return link->portName();
}

bool BadgeSession::open(Failure *failure)
{
    QEventLoop loop;
    bool probed = false;
    bool ended = false;
    QString reason;
    QString settingsProblem;
    QObject guard;
    connect(link.get(), &Protocol::settingsProblem, &guard,
            [&](const QString &message) { settingsProblem = message; });
    connect(link.get(), &Protocol::connectionFailed, &guard, [&](const QString &why) { reason = why; });
    connect(link.get(), &Protocol::connectionDone, &guard, [&](bool success) {
        if (success && !probed) {
            probed = true;
            return;
        }
        ended = true;
        loop.quit();
    });
    link->connectDevice();
    if (!ended)
        loop.exec();
    if (link->state() == Protocol::State::Ready)
        return true;
    if (!settingsProblem.isEmpty())
        return fail(failure, CliExit::FileError, settingsProblem);
    if (!probed)
        return fail(failure, CliExit::NoBadge, reason);
    if (reason == QLatin1String(Protocol::noAnswer))
        return fail(failure, CliExit::NoAnswer, reason);
    return fail(failure, CliExit::UnlockRefused, QStringLiteral("The badge refused the unlock."));
}

bool BadgeSession::readRecords(QList<Record> *records, const std::function<void(qint64)> &progress,
                               Failure *failure)
{
    RequestEnd end(link.get());
    bool done = false;
    connect(link.get(), &Protocol::readFlashDone, &end.guard, [&](const QList<Record> &received) {
        *records = received;
        done = true;
        end.finish();
    });
    if (progress)
        connect(link.get(), &Protocol::readProgress, &end.guard, progress);
    return end.wait(link->readFlash(), done, failure);
}

bool BadgeSession::readConfig(QStringList *lines, Failure *failure)
{
    RequestEnd end(link.get());
    bool done = false;
    connect(link.get(), &Protocol::dumpConfigDone, &end.guard, [&](const QStringList &received) {
        // A value ends before the CR of its line's CR LF.
        *lines = received;
        for (QString &line : *lines) {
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
    RequestEnd end(link.get());
    bool done = false;
    QString refused;
    connect(link.get(), &Protocol::saveConfigDone, &end.guard, [&] {
        done = true;
        end.finish();
    });
    connect(link.get(), &Protocol::saveConfigRefused, &end.guard, [&](const QString &line) {
        refused = line;
        end.finish();
    });
    if (end.wait(link->saveConfig(lines), done, failure))
        return true;
    if (!refused.isEmpty())
        return fail(failure, CliExit::SettingRefused,
                    QStringLiteral("The badge refused the setting \"%1\".").arg(refused));
    return false;
}

#include "jobrunner.h"

#include "base/programsettings.h"
#include "interruption.h"
#include "ops/badgelink.h"
#include "ops/job.h"
#include "ops/wording.h"

#include <QDebug>
#include <QEventLoop>

namespace JobRunner {

Outcome run(Job &job, BadgeLink *link)
{
    if (Interruption::received())
        return Outcome::of(Outcome::Kind::Cancelled);
    // While a badge may be unlocked, a signal ends the job, which locks it.
    Interruption interruption;
    QEventLoop loop;
    QObject::connect(&job, &Job::finished, &loop, &QEventLoop::quit);
    QObject::connect(&interruption, &Interruption::interrupted, &job, &Job::cancel);
    if (link && link->state() == BadgeLink::State::Closed)
        link->connectDevice();
    job.start();
    if (!job.isFinished() && Interruption::received())
        job.cancel();
    if (!job.isFinished())
        loop.exec();
    if (Interruption::received() && job.outcome().kind != Outcome::Kind::Done)
        return Outcome::of(Outcome::Kind::Cancelled);
    return job.outcome();
}

CliExit::Failure failureOf(const Outcome &outcome)
{
    const QString text = Wording::plain(outcome);
    switch (outcome.kind) {
    case Outcome::Kind::Done:
        return {CliExit::Ok, QString()};
    case Outcome::Kind::SettingsProblem:
        return {CliExit::FileError, text};
    case Outcome::Kind::SettingRefused:
    case Outcome::Kind::NotKept:
        return {CliExit::SettingRefused, text};
    case Outcome::Kind::StoreFailed:
        return {CliExit::StoreError, text};
    case Outcome::Kind::NotAllowed:
        return {CliExit::AccessRefused, text};
    case Outcome::Kind::Invalid:
        return {CliExit::Usage, text};
    case Outcome::Kind::Cancelled:
        return {CliExit::Interrupted, text};
    case Outcome::Kind::LinkFailed:
        break;
    }
    switch (outcome.link) {
    case LinkFailure::Refused:
        return {CliExit::UnlockRefused, text};
    case LinkFailure::WentAway:
    case LinkFailure::NotConnected:
    case LinkFailure::NotFound:
    case LinkFailure::OpenFailed:
        return {CliExit::NoBadge, text};
    default:
        break;
    }
    return {CliExit::NoAnswer, text};
}

LinkSettingsSource settingsWithPort(const QString &port)
{
    if (!port.isEmpty())
        qDebug() << "Using the port given on the command line: " << port;
    return [port] {
        LinkSettings settings = ProgramSettings().linkSettings();
        if (!port.isEmpty())
            settings.devicePort = port;
        return settings;
    };
}

} // namespace JobRunner

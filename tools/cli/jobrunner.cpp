/*
 * Drives an event loop around one job or one blocking call and lets Unix signals end the wait.
 * run() starts the job, hands a signal on as cancel() and waits for finished(); interruptible()
 * waits in the same way for a call on a worker thread. Both hold an Interruption meanwhile, and
 * abandoned() decides from its counters whether the signals so far end a job. failureOf() turns a
 * job's outcome into an exit code and a message.
 */
#include "jobrunner.h"

#include "base/programsettings.h"
#include "interruption.h"
#include "ops/badgelink.h"
#include "ops/job.h"
#include "ops/wording.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>

#include <csignal>
#include <pthread.h>
#include <thread>

namespace JobRunner {

namespace {

int silenceMs = 0;

} // namespace

bool abandoned(OnSignal onSignal)
{
    // With FinishFirst one Ctrl+C gives a count of 1 and the job goes on; the second gives 2 and
    // ends it. SIGTERM as the latest signal ends it at 1.
    if (onSignal == OnSignal::Cancel || Interruption::received() == SIGTERM)
        return Interruption::count() > 0;
    return Interruption::count() > 1;
}

Outcome run(Job &job, BadgeLink *link, OnSignal onSignal)
{
    if (abandoned(onSignal))
        return Outcome::of(Outcome::Kind::Cancelled);
    // While a badge may be unlocked, a signal ends the job, which locks it.
    Interruption interruption;
    QEventLoop loop;
    QObject::connect(&job, &Job::finished, &loop, &QEventLoop::quit);
    QObject::connect(&interruption, &Interruption::interrupted, &job, [&job, onSignal] {
        if (abandoned(onSignal))
            job.cancel();
    });
    if (link && link->state() == BadgeLink::State::Closed)
        link->connectDevice();
    job.start();
    // A signal caught while the link was opened or the job started may still wait for the event
    // loop to deliver it, so the flags are asked directly.
    if (!job.isFinished() && abandoned(onSignal))
        job.cancel();
    // A job that finished inside start() has emitted finished() already; the loop would wait for a
    // quit that does not come again.
    if (!job.isFinished())
        loop.exec();
    // A job that got to Done before the cancel took hold keeps its result.
    if (abandoned(onSignal) && job.outcome().kind != Outcome::Kind::Done)
        return Outcome::of(Outcome::Kind::Cancelled);
    return job.outcome();
}

bool interruptible(const std::function<void()> &blocking, const std::function<void()> &unblock)
{
    if (Interruption::received())
        return false;
    Interruption interruption;
    QEventLoop loop;
    QObject::connect(&interruption, &Interruption::interrupted, &loop, &QEventLoop::quit);
    bool returned = false;
    std::thread worker([&] {
        // The signals are the main thread's, where the event loop hears them.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        blocking();
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                returned = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    while (!returned && !Interruption::received())
        loop.exec();
    if (!returned)
        unblock();
    // The worker uses this function's locals by reference, so it must have ended before they go.
    worker.join();
    // What the worker posted last goes before the loop does.
    QCoreApplication::sendPostedEvents(&loop);
    return !Interruption::received();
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

void setSilence(int ms)
{
    silenceMs = ms;
}

int silence()
{
    return silenceMs;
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

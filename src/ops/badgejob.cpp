/*
 * Turns the link's answers and reports into the end of a job. A refused request and a later
 * abandonment both go through abandoned(), which picks the outcome. Cancelling takes its own path:
 * abort() closes the link and finishes once the port is closed.
 */
#include "ops/badgejob.h"

BadgeJob::BadgeJob(BadgeLink &link, QObject *parent)
    : Job(parent)
    , link(link)
{}

void BadgeJob::subscribe()
{
    if (subscribed)
        return;
    subscribed = true;
    listen(&BadgeLink::operationAbandoned, [this](LinkFailure failure) { abandoned(failure); });
}

bool BadgeJob::accepted(const BadgeLink::Request &request)
{
    if (request.accepted)
        return true;
    // A connection that failed before the request (no badge, a settings
    // problem) says why the link is closed.
    const bool closed = request.failure == LinkFailure::NotConnected;
    // For example, a NotConnected refusal after a connection that ended in OpenFailed ends the job
    // with OpenFailed.
    abandoned(closed && link.lastFailure() != LinkFailure::None ? link.lastFailure() : request.failure);
    return false;
}

bool BadgeJob::ask(BadgeLink::Request (BadgeLink::*request)())
{
    // Subscribed before asking, so that an abandonment reported during the call is heard too.
    subscribe();
    return !isFinished() && accepted((link.*request)());
}

bool BadgeJob::askToSave(const QStringList &lines)
{
    subscribe();
    return !isFinished() && accepted(link.saveConfig(lines));
}

void BadgeJob::abandoned(LinkFailure failure)
{
    if (cancelling || isFinished())
        return;
    if (failure == LinkFailure::SettingsProblem) {
        const auto endWith = [this](const QString &message) {
            Outcome outcome = Outcome::of(Outcome::Kind::SettingsProblem, message);
            outcome.link = LinkFailure::SettingsProblem;
            end(outcome);
        };
        // The link tells the request first and the sentence right after.
        if (link.lastFailure() == LinkFailure::SettingsProblem)
            endWith(link.lastSettingsMessage());
        else
            listen(&BadgeLink::failed, [endWith](LinkFailure, const QString &message) { endWith(message); });
        return;
    }
    Outcome outcome = Outcome::linkFailed(failure);
    if (failure == LinkFailure::OpenFailed)
        outcome.port = link.portProblem();
    end(outcome);
}

void BadgeJob::release()
{
    for (const QMetaObject::Connection &connection : qAsConst(listening))
        disconnect(connection);
    listening.clear();
}

void BadgeJob::end(const Outcome &outcome)
{
    // Released first, so that a link report raised during finish() no longer reaches this job.
    release();
    finish(outcome);
}

void BadgeJob::abort()
{
    cancelling = true;
    release();
    // A link already closed has no closing left to report, so waiting for one would hang the job.
    if (link.state() == BadgeLink::State::Closed) {
        finish(Outcome::of(Outcome::Kind::Cancelled));
        return;
    }
    // Connected before close(), which may report the closing within the call. It stays out of
    // `listening`, so release() leaves it in place.
    connect(&link, &BadgeLink::closed, this, [this] { finish(Outcome::of(Outcome::Kind::Cancelled)); });
    link.close();
}

/*
 * Guards a job's life with two flags, so that run() is entered once and only the first outcome,
 * from run() or cancel(), is kept and announced.
 */
#include "ops/job.h"

Job::Job(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<Outcome>();
    qRegisterMetaType<Job::Stage>();
}

Job::~Job() = default;

void Job::start()
{
    if (started)
        return;
    started = true;
    run();
}

void Job::cancel()
{
    if (!started || ended)
        return;
    abort();
}

void Job::abort()
{
    finish(Outcome::of(Outcome::Kind::Cancelled));
}

void Job::finish(const Outcome &outcome)
{
    if (ended)
        return;
    // Set before the signal, so a slot that calls cancel() changes nothing.
    ended = true;
    result = outcome;
    emit finished(result);
}

#pragma once

#include "base/linksettings.h"
#include "cliexit.h"
#include "ops/outcome.h"

#include <QString>

#include <functional>

class BadgeLink;
class Job;

// How the command line runs the operations layer's jobs: one at a time, to
// their end, with Ctrl+C or SIGTERM cancelling the job under way (which locks
// the badge first).
namespace JobRunner {

// What a signal does to the job under way.
enum class OnSignal {
    Cancel,      // the first one cancels it
    FinishFirst, // a first Ctrl+C lets it finish; a second one, or SIGTERM, cancels it
};

// Runs `job` until it finished, opening `link` first when it is given and
// closed; Cancelled when a signal came first (or had come before it could
// start) that `onSignal` takes as the end of the work under way.
Outcome run(Job &job, BadgeLink *link = nullptr, OnSignal onSignal = OnSignal::Cancel);

// Whether the signals received so far end the work under way.
bool abandoned(OnSignal onSignal = OnSignal::Cancel);

// Runs a system call that may block for ever (opening a FIFO that nobody
// reads yet) on a thread of its own, while a signal can still end the wait:
// then `unblock` is called, must let `blocking` return, and false comes back.
bool interruptible(const std::function<void()> &blocking, const std::function<void()> &unblock);

// The exit code and the one line for an outcome that is not Done.
CliExit::Failure failureOf(const Outcome &outcome);

// The settings file as the window reads it, at every connection, with
// --port (when given) in place of the search and devicePort.
LinkSettingsSource settingsWithPort(const QString &port);

// --timeout: the silence a badge link accepts, in ms (0: the standard).
void setSilence(int ms);
int silence();

} // namespace JobRunner

#pragma once

#include "base/linksettings.h"
#include "cliexit.h"
#include "ops/outcome.h"

#include <QString>

class BadgeLink;
class Job;

// How the command line runs the operations layer's jobs: one at a time, to
// their end, with Ctrl+C or SIGTERM cancelling the job under way (which locks
// the badge first).
namespace JobRunner {

// Runs `job` until it finished, opening `link` first when it is given and
// closed; Cancelled when a signal came first (or had come before it could
// start).
Outcome run(Job &job, BadgeLink *link = nullptr);

// The exit code and the one line for an outcome that is not Done.
CliExit::Failure failureOf(const Outcome &outcome);

// The settings file as the window reads it, at every connection, with
// --port (when given) in place of the search and devicePort.
LinkSettingsSource settingsWithPort(const QString &port);

} // namespace JobRunner

#pragma once

#include "ops/outcome.h"

#include <QString>

// The words people read for how an operation ended: the window's messages
// and the command line's error lines come from here.
namespace Wording {

struct Message
{
    QString text;
    bool warning = false;
};

// The window: a connection (probe and unlock) that ended before the unlock.
Message connectionFailed(const Outcome &outcome);
// The window: a download that did not bring the records.
Message downloadFailed(const Outcome &outcome);
// The window: a configuration read or save that did not end as asked.
Message configurationFailed(const Outcome &outcome);

// "User not allowed.": an operation the access mode may not start.
QString notAllowed();

// The command line's one line for an outcome, as exact as it knows.
QString plain(const Outcome &outcome);

} // namespace Wording

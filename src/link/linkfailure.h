#pragma once

#include <QMetaType>

// Why the link could not do what it was asked. Each front end puts these in
// its own words (the window's messages, the command line's exit codes).
enum class LinkFailure {
    None,
    NotConnected,    // no unlocked badge: a request while the link is closed
    NotFound,        // no badge on any port
    OpenFailed,      // the badge's port could not be opened
    WentAway,        // the port failed: the badge was unplugged or hung up
    Refused,         // the badge refused the unlock, or said nothing but "!CMD ERRER"
    NoAnswer,        // silence, or a reply that could no longer complete
    SettingsProblem, // the unlock key or passphrase setting is unusable
    Busy,            // another request is under way
    TooLong,         // a reply past the largest a badge can send
    SettingRefused,  // the badge refused a set line at every try
};

Q_DECLARE_METATYPE(LinkFailure)

// The sentence the window shows for a failure and the log writes.
const char *linkFailureText(LinkFailure failure);

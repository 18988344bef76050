#pragma once

#include <QMetaType>
#include <QString>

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

// Why a port could not be opened (LinkFailure::OpenFailed), for a front end
// that names the cause; the window keeps its one sentence.
struct PortProblem
{
    enum class Cause {
        None,
        NoSuchPath,       // nothing there, or a device no longer present
        PermissionDenied, // the user may not open it
        InUse,            // another process holds it: `holder` when known
        NotSerial,        // not a terminal device
        Other,            // `systemText` says what
    };
    Cause cause = Cause::None;
    QString port;       // the path as opened
    qint64 holder = 0;  // InUse: the process id, 0 when unknown
    QString holderName; // and its command name
    QString systemText; // the system's words for the error
};

// The sentence the window shows for a failure and the log writes.
const char *linkFailureText(LinkFailure failure);

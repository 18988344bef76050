/*
 * Turns an Outcome into the sentence a front end shows. common() words the kinds that read the
 * same everywhere; what it leaves, mainly link failures, is worded by the function that asked.
 * connectionFailed() does not go through common(), and it folds most link failures into one text.
 * plain() gives the fullest answer, with the reason a port did not open.
 */
#include "ops/wording.h"

namespace Wording {

namespace {

QString linkText(LinkFailure failure)
{
    return QString::fromLatin1(linkFailureText(failure));
}

// Splits at the first blank, so a value may hold blanks itself: "name Front desk" gives the key
// "name" and the value "Front desk". Without a blank the whole line is the key and the value is
// shown empty.
QString refusedSetting(const QString &line)
{
    const int blank = line.indexOf(QLatin1Char(' '));
    const QString key = blank < 0 ? line : line.left(blank);
    const QString value = blank < 0 ? QString() : line.mid(blank + 1);
    return QStringLiteral("The badge refused the value \"%1\" for %2. The configuration was not saved.")
        .arg(value, key);
}

QString notKept(const Outcome &outcome)
{
    // Null and empty differ here: a null `read` means the key did not come back at all, while an
    // empty one is a value that was read and goes into the sentence below.
    if (outcome.read.isNull())
        return QStringLiteral("%1 is missing from the configuration read back after the save")
            .arg(outcome.key);
    return QStringLiteral("%1 reads %2 after the save, not %3")
        .arg(outcome.key, outcome.read, outcome.written);
}

// What only the outcome's own kind says, the same on every front end.
bool common(const Outcome &outcome, QString *text)
{
    // There is no default, so a compiler that checks enum switches can point out a kind added
    // later.
    switch (outcome.kind) {
    case Outcome::Kind::SettingsProblem:
    case Outcome::Kind::StoreFailed:
    case Outcome::Kind::Invalid:
        *text = outcome.detail;
        return true;
    case Outcome::Kind::SettingRefused:
        *text = refusedSetting(outcome.detail);
        return true;
    case Outcome::Kind::NotKept:
        *text = notKept(outcome);
        return true;
    case Outcome::Kind::NotAllowed:
        *text = notAllowed();
        return true;
    case Outcome::Kind::Cancelled:
        *text = QStringLiteral("Interrupted");
        return true;
    // For these two *text stays untouched, and false tells the caller to word the outcome from its
    // link failure.
    case Outcome::Kind::Done:
    case Outcome::Kind::LinkFailed:
        break;
    }
    return false;
}

} // namespace

Message connectionFailed(const Outcome &outcome)
{
    // A settings problem can arrive as the outcome's kind or as its link failure; in both cases
    // the detail holds the text.
    if (outcome.kind == Outcome::Kind::SettingsProblem || outcome.link == LinkFailure::SettingsProblem)
        return {outcome.detail, true};
    if (outcome.link == LinkFailure::NoAnswer)
        return {linkText(outcome.link), true};
    // Not found, not opened, refused or gone: the badge is not there to use.
    return {linkText(LinkFailure::NotConnected), false};
}

Message downloadFailed(const Outcome &outcome)
{
    QString text;
    if (common(outcome, &text))
        return {text, true};
    return {linkText(outcome.link), true};
}

// Words the shared kinds as downloadFailed() does, but the Message's second value is false in both
// returns.
Message configurationFailed(const Outcome &outcome)
{
    QString text;
    if (common(outcome, &text))
        return {text, false};
    // The badge is gone, which is not the same as a badge keeping silent.
    return {linkText(outcome.link == LinkFailure::WentAway ? LinkFailure::NotConnected : outcome.link),
            false};
}

QString notAllowed()
{
    return QStringLiteral("User not allowed.");
}

namespace {

// What kept a port from opening, with the way out where there is one.
QString portProblem(const PortProblem &problem)
{
    const QString port = problem.port;
    switch (problem.cause) {
    case PortProblem::Cause::NoSuchPath:
        return QStringLiteral("The port \"%1\" does not exist.").arg(port);
    case PortProblem::Cause::PermissionDenied:
        return QStringLiteral("No permission to open the port \"%1\": install the badge's udev rule "
                              "(60-kinetrace.rules) for the user at the desk, or join the dialout group.")
            .arg(port);
    case PortProblem::Cause::InUse:
        // Only a holder above 0 names a process. Its name may still be empty, and then "unknown"
        // stands in the brackets.
        if (problem.holder > 0)
            return QStringLiteral("The port \"%1\" is in use by process %2 (%3).")
                .arg(port)
                .arg(problem.holder)
                .arg(problem.holderName.isEmpty() ? QStringLiteral("unknown") : problem.holderName);
        return QStringLiteral("The port \"%1\" is in use by another program.").arg(port);
    case PortProblem::Cause::NotSerial:
        return QStringLiteral("\"%1\" is not a serial port.").arg(port);
    case PortProblem::Cause::Other:
        return QStringLiteral("Cannot open the port \"%1\": %2").arg(port, problem.systemText);
    // Gives an empty string, which plain() avoids by checking the cause before it calls.
    case PortProblem::Cause::None:
        break;
    }
    return QString();
}

} // namespace

// Goes from the particular to the general: the shared kinds, then a port's own cause, then three
// link failures with a fuller sentence, and last the plain link text.
QString plain(const Outcome &outcome)
{
    QString text;
    if (common(outcome, &text))
        return text;
    if (outcome.link == LinkFailure::OpenFailed && outcome.port.cause != PortProblem::Cause::None)
        return portProblem(outcome.port);
    switch (outcome.link) {
    case LinkFailure::NotFound:
        return QStringLiteral("No badge found: no port carries the badge's USB identifiers.");
    case LinkFailure::Refused:
        return QStringLiteral("The badge refused the unlock.");
    case LinkFailure::WentAway:
        return QStringLiteral("The badge went away (unplugged or hung up).");
    // Takes in an OpenFailed without a known cause too, so that it still gets the general text.
    default:
        break;
    }
    return linkText(outcome.link);
}

} // namespace Wording

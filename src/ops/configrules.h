#pragma once

#include "base/accessmode.h"
#include "link/configkeys.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The configuration rules the dashboard and the command line share: what
// each access mode may change, what each key's field accepts, and which set
// lines a save writes. Both front ends map their input (widgets, arguments)
// onto these and word the outcome themselves.
namespace ConfigRules {

// What an access mode may do with a key's field.
enum class Access {
    ReadOnly, // the badge's own fact: no mode edits it
    Open,     // the mode may edit it
    Locked,   // shown to the mode, closed to it
    Hidden,   // not shown to the mode at all
};

Access access(const ConfigKeys::Key &key, AccessMode mode);

// Keys a user sets (the clock is the computer's, set at every save).
bool isSettable(const ConfigKeys::Key &key);

// Whether the mode may set the key: settable and open to it.
bool mayChange(const ConfigKeys::Key &key, AccessMode mode);

// Whether a value is one the key's field holds as it stands, which is also
// the only form a save writes: "0" or "1" for a flag; for an integer a
// decimal number within the range, written as the field writes it back
// (plain digits, no "+", no leading zeros); a parsable time; any text for
// the others.
bool fits(const ConfigKeys::Key &key, const QString &value);

// A key given a value by the user.
struct Change
{
    const ConfigKeys::Key *key;
    QString value;
};

struct Save
{
    QStringList lines;        // the set lines, CR LF ended, in the save order
    QList<Change> written;    // the keys and values of those lines, the clock aside
    QList<Change> notWritten; // changes the rules left out
};

// The save of a read-back `reported` (the reply's lines) with `changes` made
// under `mode`, the clock reading `now`, in ConfigKeys::saveOrder(). A key
// the badge did not report is never written. A change is written when the
// mode may make it and its value fits; else the reported value is written
// when it fits its field. The clock is written whenever the badge reported
// one, whatever its value.
Save save(const QStringList &reported, const QList<Change> &changes, AccessMode mode, const QDateTime &now);

// A requested change set against the values the badge reported.
enum class Verdict {
    Change,      // the mode may change the key and the value differs
    Same,        // the badge already holds the value: nothing to write, whatever the mode
    Forbidden,   // the value differs and the mode may not change the key
    ReadOnly,    // no save writes the key
    NotReported, // the badge did not report the key, so the save cannot write it
    Misfit,      // the key's field does not hold the value
};
struct Judged
{
    const ConfigKeys::Key *key;
    QString reported; // null when not reported
    QString value;
    Verdict verdict;
};
// Each change in the order given (the last word when a key was given
// twice). A key the mode may not change is no refusal while its value equals
// the badge's.
QList<Judged> judge(const QStringList &reported, const QList<Change> &changes, AccessMode mode);

// The first of `written` that the read-back after a save does not hold.
struct Mismatch
{
    const ConfigKeys::Key *key = nullptr; // nullptr: everything reads back
    QString read;                         // null when the key is missing
    QString written;
};
Mismatch firstMismatch(const QStringList &readBack, const QList<Change> &written);

} // namespace ConfigRules

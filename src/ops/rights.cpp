/*
 * Answers which access mode may do which operation, and turns modes into names and command-line
 * words and back. allows() reads the table and modesAllowed() asks it for each mode;
 * parseModeOption() and modeOptions() both rely on modeOption(), so the words accepted and the
 * words listed stay the same.
 */
#include "ops/rights.h"

#include <QStringList>

namespace Rights {

namespace {

struct Row
{
    Operation operation;
    bool administrator;
    bool superUser;
    bool endUser;
};

// The one table of who may do what.
const Row table[] = {
    {Operation::Configuration, true, true, true}, {Operation::Download, true, true, true},
    {Operation::SendToHr, true, true, false},     {Operation::TraceExposure, true, true, false},
    {Operation::StoreImport, true, true, false},  {Operation::StorePrune, true, true, false},
    {Operation::StoreAudit, true, false, false},  {Operation::SeeNames, true, true, false},
    {Operation::PeopleImport, true, true, false},
};

// This order is the one modesAllowed() and the default modeOptions() return. A mode left out here
// would be neither listed nor parsed.
const AccessMode allModes[] = {Administrator, SuperUser, EndUser};

} // namespace

bool allows(AccessMode mode, Operation operation)
{
    for (const Row &row : table) {
        if (row.operation == operation)
            return entryFor(row, mode);
    }
    // An operation without a row is denied to every mode.
    return false;
}

QList<AccessMode> modesAllowed(Operation operation)
{
    QList<AccessMode> modes;
    for (AccessMode mode : allModes) {
        if (allows(mode, operation))
            modes << mode;
    }
    return modes;
}

QString modeName(AccessMode mode)
{
    switch (mode) {
    case Administrator:
        return QStringLiteral("Administrator");
    case SuperUser:
        return QStringLiteral("Super user");
    case EndUser:
        return QStringLiteral("End User");
    }
    return QString();
}

QString modeOption(AccessMode mode)
{
    switch (mode) {
    case Administrator:
        return QStringLiteral("administrator");
    case SuperUser:
        return QStringLiteral("super-user");
    case EndUser:
        return QStringLiteral("end-user");
    }
    return QString();
}

bool parseModeOption(const QString &text, AccessMode *mode)
{
    for (AccessMode candidate : allModes) {
        // The match is exact, case included: "Administrator" is refused. `*mode` is left as it was
        // when nothing matches.
        if (text == modeOption(candidate)) {
            *mode = candidate;
            return true;
        }
    }
    return false;
}

QString modeOptions(const QList<AccessMode> &modes)
{
    QStringList words;
    for (AccessMode mode :
         modes.isEmpty() ? QList<AccessMode>(std::begin(allModes), std::end(allModes)) : modes)
        words << modeOption(mode);
    // A single mode needs no "or"; an empty list has already become all modes above.
    if (words.size() < 2)
        return words.join(QString());
    // The last word is split off for the "or": two modes give "administrator or super-user",
    // without a comma.
    const QString last = words.takeLast();
    return words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

} // namespace Rights

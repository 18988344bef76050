#pragma once

#include "base/accessmode.h"

#include <QList>
#include <QString>

// What each access mode may do, in one table, with the modes' names. The
// configuration keys' own rules are ConfigRules'; this is everything else.
namespace Rights {

enum class Operation {
    Configuration, // open the dashboard (its keys have rules of their own)
    Download,      // the records to a file, or to the contacts viewer
    SendToHr,      // the records to a new mail message
    TraceExposure, // read the encounters store: trace, its statistics
    StoreImport,   // put contacts into the store
    StorePrune,    // delete contacts from the store
    StoreAudit,    // read who did what with the store
    SeeNames,      // names and teams behind tags
    PeopleImport,  // replace the roster of names
};

bool allows(AccessMode mode, Operation operation);

// The modes that may, in the order of the password dialog.
QList<AccessMode> modesAllowed(Operation operation);

// "Administrator", "Super user", "End User".
QString modeName(AccessMode mode);
// "administrator", "super-user", "end-user": the command line's words.
QString modeOption(AccessMode mode);
// From modeOption()'s words; false for any other text.
bool parseModeOption(const QString &text, AccessMode *mode);
// "administrator, super-user or end-user" (of `modes`, all when empty).
QString modeOptions(const QList<AccessMode> &modes = QList<AccessMode>());

} // namespace Rights

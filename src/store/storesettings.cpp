/*
 * Turns the program settings and the command line's choices into one StoreSettings, stopping at
 * the first malformed value, and words the hint for a missing store.
 */
#include "store/storesettings.h"

#include "base/programsettings.h"

bool StoreSettings::read(const ProgramSettings &settings, StoreSettings *out, QString *error,
                         const QString &override, bool disabled)
{
    *out = StoreSettings();
    if (!settings.encounterRetentionDays(&out->retentionDays, error) ||
        !settings.closeContactMinutes(&out->closeContactMinutes, error))
        return false;
    // Tested only after the two numbers, so a malformed number still fails a run without a store;
    // location keeps its default and encounterStore is not parsed.
    if (disabled)
        return true;
    const QString text = override.isEmpty() ? settings.encounterStore() : override;
    QString problem;
    out->location = StoreLocation::parse(text, &problem);
    // A non-empty problem is the failure signal. The settings file is named only when the text
    // came from it.
    if (!problem.isEmpty()) {
        *error = override.isEmpty()
                     ? QStringLiteral("The setting \"encounterStore\" in the settings file \"%1\" is "
                                      "malformed: %2")
                           .arg(settings.path(), problem)
                     : problem;
        return false;
    }
    return true;
}

QString storeSetupHelp(const QString &settingsPath)
{
    return QStringLiteral("No encounters store is set. To keep downloaded contacts for tracing, set "
                          "\"encounterStore\" in the settings file \"%1\" to a file path (SQLite) or "
                          "to a postgresql:// URL.")
        .arg(settingsPath);
}

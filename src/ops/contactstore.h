#pragma once

#include "base/accessmode.h"
#include "export/contactlist.h"
#include "store/encounterstore.h"
#include "store/storesettings.h"

#include <QString>

#include <optional>

// Adding a download's (or a CSV file's) contacts to the encounters store: the
// one rule for the window and the command line.
struct StoreOutcome
{
    bool attempted = false; // a store is set for this run
    bool ok = false;
    EncounterStore::ImportResult result;
    int retentionDays = 0;
    QString error; // when !ok: names the store, never a password

    // "12 new contacts stored (300 in this download)." (numbers grouped), with
    // what the retention kept out and why, or the failure.
    QString message() const;
};

// "3 contacts older than 30 days not stored (encounterRetentionDays)." or empty.
QString keptOutText(qint64 keptOut, int retentionDays);

// Nothing happens (attempted false) when the settings name no store. `mode`
// is the access mode the audit records (unnamed: "-").
StoreOutcome storeContacts(const StoreSettings &settings, const ContactList &contacts,
                           std::optional<AccessMode> mode = std::nullopt);

#pragma once

#include "export/contactlist.h"
#include "store/encounterstore.h"
#include "store/storesettings.h"

#include <QString>

// Adding a download's (or a CSV file's) contacts to the encounters store: the
// one rule for the window and the command line.
struct StoreOutcome
{
    bool attempted = false; // a store is set for this run
    bool ok = false;
    EncounterStore::ImportResult result;
    QString error; // when !ok: names the store, never a password

    // "12 new contacts stored (300 in this download)." or the failure.
    QString message() const;
};

// Nothing happens (attempted false) when the settings name no store.
StoreOutcome storeContacts(const StoreSettings &settings, const ContactList &contacts);

#pragma once

#include "base/accessmode.h"
#include "store/encounterstore.h"
#include "store/storesettings.h"

#include <QString>

// The one way the window, the command line and the jobs open the encounters
// store: the settings' place and retention, the access mode for the audit,
// and the store's verdict (ours, empty, newer, foreign) as one line.
namespace StoreOpening {

bool open(EncounterStore *store, const StoreSettings &settings, EncounterStore::Access access,
          AccessMode mode, QString *error);

// The same for a caller that cannot name the access mode (the audit says "-").
bool openUnnamed(EncounterStore *store, const StoreSettings &settings, EncounterStore::Access access,
                 QString *error);

} // namespace StoreOpening

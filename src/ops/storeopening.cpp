/*
 * Opens the encounters store with the settings' place and retention; open() also sets the mode for
 * the audit first.
 */
#include "ops/storeopening.h"

#include "ops/rights.h"

#include <QDebug>

namespace StoreOpening {

bool openUnnamed(EncounterStore *store, const StoreSettings &settings, EncounterStore::Access access,
                 QString *error)
{
    store->setRetentionDays(settings.retentionDays);
    if (store->open(settings.location, error, access))
        return true;
    // The log line reads *error, so `error` must not be null.
    qDebug() << "Encounters store not opened: " << *error;
    return false;
}

bool open(EncounterStore *store, const StoreSettings &settings, EncounterStore::Access access,
          AccessMode mode, QString *error)
{
    // Set before opening, so it is in place when the store opens.
    store->setAuditMode(Rights::modeName(mode));
    return openUnnamed(store, settings, access, error);
}

} // namespace StoreOpening

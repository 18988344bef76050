#include "ops/contactstore.h"

#include <QDebug>

QString StoreOutcome::message() const
{
    if (!attempted)
        return QString();
    if (!ok)
        return QStringLiteral("The contacts were not stored: %1").arg(error);
    return QStringLiteral("%1 new contacts stored (%2 in this download).")
        .arg(result.added)
        .arg(result.contacts);
}

StoreOutcome storeContacts(const StoreSettings &settings, const ContactList &contacts)
{
    StoreOutcome outcome;
    if (!settings.enabled())
        return outcome;
    outcome.attempted = true;
    EncounterStore store;
    store.setRetentionDays(settings.retentionDays);
    outcome.ok = store.open(settings.location, &outcome.error) &&
                 store.import(contacts, &outcome.result, &outcome.error);
    if (outcome.ok)
        qDebug() << "Contacts stored: " << outcome.result.added << "new of" << outcome.result.contacts << "in"
                 << settings.location.display();
    else
        qDebug() << "Contacts not stored: " << outcome.error;
    return outcome;
}

/*
 * Imports contacts into the encounters store and words the result for the user. storeContacts()
 * opens the store, imports and fills a StoreOutcome; message() later builds its sentence from that
 * value alone, with keptOutText() adding what the retention held back.
 */
#include "ops/contactstore.h"

#include "ops/storeopening.h"
#include "ops/storewords.h"

#include <QDebug>

QString keptOutText(qint64 keptOut, int retentionDays)
{
    if (keptOut <= 0)
        return QString();
    // Contacts and days take their plural separately: 1 and 30 give "1 contact older than 30 days
    // not stored (encounterRetentionDays)."
    return StoreWords::count(keptOut, QStringLiteral("%1 contact"), QStringLiteral("%1 contacts")) +
           StoreWords::count(retentionDays, QStringLiteral(" older than %1 day not stored"),
                             QStringLiteral(" older than %1 days not stored")) +
           QStringLiteral(" (encounterRetentionDays).");
}

QString StoreOutcome::message() const
{
    if (!attempted)
        return QString();
    if (!ok)
        return QStringLiteral("The contacts were not stored: %1").arg(error);
    QString text = StoreWords::count(result.added, QStringLiteral("%1 new contact stored"),
                                     QStringLiteral("%1 new contacts stored")) +
                   QStringLiteral(" (%1 in this download).").arg(StoreWords::number(result.contacts));
    const QString keptOut = keptOutText(result.keptOut, retentionDays);
    if (!keptOut.isEmpty())
        text += QLatin1Char(' ') + keptOut;
    return text;
}

StoreOutcome storeContacts(const StoreSettings &settings, const ContactList &contacts,
                           std::optional<AccessMode> mode)
{
    StoreOutcome outcome;
    if (!settings.enabled())
        return outcome;
    outcome.attempted = true;
    // Kept with the result because message() has no access to the settings.
    outcome.retentionDays = settings.retentionDays;
    EncounterStore store;
    const bool opened =
        mode ? StoreOpening::open(&store, settings, EncounterStore::Access::Write, *mode, &outcome.error)
             : StoreOpening::openUnnamed(&store, settings, EncounterStore::Access::Write, &outcome.error);
    // The import runs only on an opened store; both steps share the one error text, so it tells of
    // the step that failed.
    outcome.ok = opened && store.import(contacts, &outcome.result, &outcome.error);
    if (outcome.ok)
        qDebug() << "Contacts stored: " << outcome.result.added << "new of" << outcome.result.contacts << "in"
                 << settings.location.display();
    else
        qDebug() << "Contacts not stored: " << outcome.error;
    return outcome;
}

/*
 * Maps one boolean onto a QSettings key; getter and setter share the key constant, so what one
 * stores the other finds.
 */
#include "base/userpreferences.h"

namespace {
const char checkStateKey[] = "checkstate";
} // namespace

UserPreferences::UserPreferences()
    : store(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
{}

bool UserPreferences::decimalIds() const
{
    return store.value(QLatin1String(checkStateKey), false).toBool();
}

void UserPreferences::setDecimalIds(bool decimal)
{
    store.setValue(QLatin1String(checkStateKey), decimal);
}

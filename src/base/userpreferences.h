#pragma once

#include <QSettings>

// The per-user store that the badge tooling shares (organisation "Orvanta",
// application "Orvanta Encounters Log"). The configuration dashboard saves
// the display mode of tag ids there; the window, the export and the command
// line read it.
class UserPreferences
{
public:
    UserPreferences();

    // "checkstate": tag ids in decimal rather than hexadecimal. Never saved
    // reads as hexadecimal.
    bool decimalIds() const;
    void setDecimalIds(bool decimal);

private:
    QSettings store;
};

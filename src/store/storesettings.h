#pragma once

#include "store/storelocation.h"

class ProgramSettings;

// What the program settings (and the command line's --store / --no-store)
// say about the encounters store. The window and the command line both read
// it here.
struct StoreSettings
{
    StoreLocation location; // kind None: no store for this run
    int retentionDays = 0;
    int closeContactMinutes = 15;

    // `override` (the command line's --store) replaces encounterStore when not
    // empty; `disabled` (--no-store) turns the store off for this run. False
    // with a sentence naming the setting and the file when one is malformed.
    static bool read(const ProgramSettings &settings, StoreSettings *out, QString *error,
                     const QString &override = QString(), bool disabled = false);
    bool enabled() const { return location.kind != StoreLocation::None; }
};

// What a user is told when an operation needs a store and none is set.
QString storeSetupHelp(const QString &settingsPath);

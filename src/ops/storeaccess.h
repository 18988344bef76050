#pragma once

#include "store/storesettings.h"

#include <QString>

#include <functional>

// What the windows know of the encounters store for one operation. The
// composition root reads it from the program settings afresh for each
// operation, as the link reads its settings for each connection.
struct StoreAccess
{
    StoreSettings settings; // no store when the settings name none
    QString problem;        // a malformed setting, naming it and the file
    QString settingsPath;   // for telling the user how to set a store up
};

using StoreAccessSource = std::function<StoreAccess()>;

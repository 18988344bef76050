#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// What the link needs from the program's settings, read afresh for every
// connection: the unlock secrets and an optional fixed port.
struct LinkSettings
{
    QByteArray unlockKey;        // 16 bytes
    QByteArray unlockPassphrase; // 16 ASCII bytes
    QString devicePort;          // empty: search by USB identifiers
    // Why the secrets are unusable (names the setting and the file, never a
    // value); empty when they are usable.
    QString problem;
};

using LinkSettingsSource = std::function<LinkSettings()>;

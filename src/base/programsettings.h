#pragma once

#include "base/accessmode.h"
#include "base/linksettings.h"

#include <QByteArray>
#include <QString>

// The installer-written INI file that holds the access passwords (as PBKDF2
// hashes), the unlock key and passphrase, and the optional port override.
// The program only reads it. Errors name the key and the file, never a value.
class ProgramSettings
{
public:
    // KINETRACE_SETTINGS when set, else the system-scope INI of
    // organisation "Orvanta", application "Kinetrace".
    static QString defaultPath();

    explicit ProgramSettings(const QString &path = defaultPath());

    QString path() const { return filePath; }

    // Each returns false and fills *error (a user-facing sentence naming the
    // key and the file) when the setting is missing or malformed.
    bool unlockKey(QByteArray *key, QString *error) const;               // 16 bytes
    bool unlockPassphrase(QByteArray *passphrase, QString *error) const; // 16 ASCII bytes
    bool passwordHash(AccessMode mode, QString *encoded, QString *error) const;

    // Checks the typed password against the mode's stored hash. Returns false
    // with *error empty for a wrong password, false with *error set when the
    // setting itself is missing or malformed.
    bool checkPassword(AccessMode mode, const QString &password, QString *error) const;
    // What the user is told when checkPassword refused a wrong password.
    static QString wrongPasswordMessage(AccessMode mode);

    // Empty when the badge is to be found by its USB identifiers.
    QString devicePort() const;

    // The encounters store: a SQLite path or a PostgreSQL URL; empty when no
    // store is set (storing contacts is the installer's decision).
    QString encounterStore() const;
    // Optional whole numbers. `fallback` when absent; false with *error when
    // present but not a whole number in [minimum, maximum].
    bool encounterRetentionDays(int *days, QString *error) const; // 0 when absent: keep all
    bool closeContactMinutes(int *minutes, QString *error) const; // 15 when absent
    // What the link needs for one connection.
    LinkSettings linkSettings() const;

    static QString passwordKey(AccessMode mode);

private:
    enum class Spaces { Kept, Trimmed };
    QString value(const QString &key, bool *present) const;
    bool optionalNumber(const QString &name, int fallback, int minimum, int maximum, int *number,
                        QString *error) const;
    // The setting's text; false with *error naming the file or the setting
    // when either is missing (or the text is empty).
    bool required(const QString &name, Spaces spaces, QString *text, QString *error) const;
    QString filePath;
};

// Reads the settings file afresh at each call: the link's settings source.
LinkSettingsSource programLinkSettings();

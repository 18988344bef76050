#pragma once

#include "base/accessmode.h"
#include "cliexit.h"

#include <QString>

// The access password: asked on the terminal without echo, or one line of
// standard input. Never an argument, never shown.
namespace Password {

bool read(bool fromStdin, AccessMode mode, QString *password, CliExit::Failure *failure);

// Checks it against the settings file's hash for the mode; the wrong-password
// message is the password dialog's.
bool check(AccessMode mode, const QString &password, CliExit::Failure *failure);

// Overwrites the text before it is released.
void wipe(QString *password);

} // namespace Password

#pragma once

#include "base/accessmode.h"
#include "cliexit.h"
#include "link/configkeys.h"
#include "ops/configrules.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Configuration changes asked for on the command line, checked key by key
// against the configuration rules the dashboard follows too, and worded for
// the command line.
namespace ConfigChange {

// A key the user chose a value for, the value as the dashboard writes it.
using Change = ConfigRules::Change;

struct Request
{
    QList<Change> changes;
    QStringList notes; // keys of a profile that were skipped, and why
};

// The mode's name as the password dialog shows it.
QString modeName(AccessMode mode);

// "0 or 1", "a number from 1 to 2000": what a key's field takes.
QString rangeText(const ConfigKeys::Key &key);
// The settable keys with their values and modes, for --help.
QString keyTable();

// "KEY=VALUE" arguments. Any unknown or read-only key, bad value or key the
// mode may not change fails the whole request.
bool fromArguments(const QStringList &arguments, AccessMode mode, Request *request,
                   CliExit::Failure *failure);
// A JSON object of keys and values as "config show --json" writes it;
// read-only keys and null values are skipped with a note.
bool fromJson(const QByteArray &json, const QString &fileName, AccessMode mode, Request *request,
              CliExit::Failure *failure);

// The first value of the save, or of the request, that the badge does not
// read back, as a message; empty when all agree.
QString difference(const QStringList &readBack, const ConfigRules::Save &save);

} // namespace ConfigChange

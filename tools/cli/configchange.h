#pragma once

#include "base/accessmode.h"
#include "cliexit.h"
#include "link/configkeys.h"
#include "ops/configrules.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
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
    bool dryRun = false;
};

// "0 or 1", "a number from 1 to 2000": what a key's field takes.
QString rangeText(const ConfigKeys::Key &key);
// The settable keys with their values and modes, for --help.
QString keyTable();

// "KEY=VALUE" arguments. Any unknown or read-only key, bad value or key the
// mode may not change fails the whole request: each was asked for by name.
bool fromArguments(const QStringList &arguments, AccessMode mode, Request *request,
                   CliExit::Failure *failure);
// A JSON object of keys and values as "config show --json" writes it: a
// number key takes a JSON number, a flag (a check box on the dashboard) 0, 1,
// true or false; a key given twice is an error. Read-only keys and null
// values are skipped with one note each. Whether the mode may change a key
// is judged against the badge's values (plan()).
bool fromJson(const QByteArray &json, const QString &fileName, Request *request, CliExit::Failure *failure);

// The JSON value of a key's reported value as a profile takes it back.
QJsonValue jsonValue(const ConfigKeys::Key &key, const QString &value);

// What a request does to the badge's reported configuration.
struct Plan
{
    QList<ConfigRules::Judged> judged;
    QList<Change> changes; // to be saved; empty when nothing changes
};
// False with exit 6 naming the first key the mode may not change whose
// value differs from the badge's.
bool plan(const QStringList &reported, const Request &request, AccessMode mode, Plan *plan,
          CliExit::Failure *failure);
// Per key, the badge's value and the new one, and the clock the save sets.
QString dryRunText(const Plan &plan, const ConfigRules::Save &save);
QJsonObject dryRunJson(const Plan &plan, const ConfigRules::Save &save);

} // namespace ConfigChange

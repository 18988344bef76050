#pragma once

#include "base/accessmode.h"
#include "cliexit.h"
#include "link/configkeys.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Configuration changes asked for on the command line: checked key by key
// against the dashboard's fields and the rights of the access mode, merged
// with what the badge reported into the set lines the dashboard would write.
namespace ConfigChange {

// A key the user chose a value for, the value as the dashboard writes it.
struct Change
{
    const ConfigKeys::Key *key;
    QString value;
};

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

// Keys a user sets through a dashboard field (the clock is the computer's).
bool isSettable(const ConfigKeys::Key &key);
// Whether the dashboard lets the mode change the key's field.
bool mayChange(const ConfigKeys::Key &key, AccessMode mode);

// "KEY=VALUE" arguments. Any unknown or read-only key, bad value or key the
// mode may not change fails the whole request.
bool fromArguments(const QStringList &arguments, AccessMode mode, Request *request,
                   CliExit::Failure *failure);
// A JSON object of keys and values as "config show --json" writes it;
// read-only keys and null values are skipped with a note.
bool fromJson(const QByteArray &json, const QString &fileName, AccessMode mode, Request *request,
              CliExit::Failure *failure);

// The lines of the save: in the dashboard's order, each settable key's new
// value, else its value as read back when its field accepts it; a key the
// badge did not report or reported out of its field's range is left alone;
// the clock always. *written gets the keys and values written (clock aside).
QStringList setLines(const QStringList &readBack, const Request &request, const QDateTime &now,
                     QList<Change> *written);

// The first written value the badge does not read back, as a message;
// empty when all agree.
QString difference(const QStringList &readBack, const QList<Change> &written);

} // namespace ConfigChange

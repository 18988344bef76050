#pragma once

#include "base/accessmode.h"
#include "cliexit.h"
#include "configchange.h"

#include <QString>

// The commands of kinetrace-cli. Each returns the process's exit code and
// has written its one error line, if any, to standard error.
namespace Commands {

struct Common
{
    QString port; // --port: replaces the search and devicePort
    AccessMode mode = Administrator;
    bool modeGiven = false;
    bool passwordStdin = false;
};

// Tag identifiers in the CSV: the per-user choice, or a flag's.
enum class Ids { Setting, Decimal, Hex };

int ports(const Common &common, bool json);
int download(const Common &common, const QString &outputFile, Ids ids);
int configShow(const Common &common, bool json);
int configChange(const Common &common, const ConfigChange::Request &request);
int watch(const Common &common, const QString &dir, int count, Ids ids);

// "kinetrace-cli: " and the message, one line on standard error.
int report(const CliExit::Failure &failure);
void note(const QString &text);

} // namespace Commands

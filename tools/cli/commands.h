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
    QString port;   // --port: replaces the search and devicePort
    QString serial; // --serial: the badge with this USB serial number
    AccessMode mode = Administrator;
    bool modeGiven = false;
    bool passwordStdin = false;
    // The password line, when standard input also carries a profile after it.
    QByteArray passwordLine;
    bool passwordRead = false;
    bool json = false;
    bool quiet = false; // no progress, no notes; errors still
};

// Tag identifiers in the CSV: the per-user choice, or a flag's.
enum class Ids { Setting, Decimal, Hex };

int ports(const Common &common);
// `outputFile` "-" or empty: standard output.
int download(const Common &common, const QString &outputFile, Ids ids);
int configShow(const Common &common);
int configChange(const Common &common, const ConfigChange::Request &request);
int watch(const Common &common, const QString &dir, int count, Ids ids);

// "kinetrace-cli: " and the message, one line on standard error.
int report(const CliExit::Failure &failure);
// The same for what is no failure; nothing with --quiet.
void note(const QString &text);
void setQuiet(bool quiet);

} // namespace Commands

#pragma once

#include "base/accessmode.h"
#include "cliexit.h"
#include "configchange.h"
#include "store/storesettings.h"
#include "store/trace.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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
    // The encounters store of this run: the settings with --store and
    // --no-store applied (kind None: nothing is stored).
    StoreSettings store;
};

// Tag identifiers in the CSV: the per-user choice, or a flag's.
enum class Ids { Setting, Decimal, Hex };

int ports(const Common &common);
// `outputFile` "-" or empty: standard output.
int download(const Common &common, const QString &outputFile, Ids ids);
int configShow(const Common &common);
int configChange(const Common &common, const ConfigChange::Request &request);
int watch(const Common &common, const QString &dir, int count, Ids ids);

// The encounters store: no badge; the modes the table of rights allows.
// `paths`: CSV files, and folders whose *.csv files are taken.
int storeImport(const Common &common, const QStringList &paths);
int storeStats(const Common &common);
// `dryRun`: says how many it would delete, deletes nothing.
int storePrune(const Common &common, const QDate &before, bool dryRun);
// The store's audit from `since` (invalid: all); Administrator only.
int storeAudit(const Common &common, const QDate &since);

// The roster of people: replaced whole from a "tag,name,team" file, or listed.
int storePeopleImport(const Common &common, const QString &file);
int storePeopleList(const Common &common);

enum class TraceFormat { Table, Json, Csv };
// The query's closeMinutes is the store settings' closeContactMinutes.
// `onset` (when given) goes into the report; `reportFile` non-empty: a PDF
// report for the case file is written there too.
int trace(const Common &common, TraceQuery query, TraceFormat format, Ids ids, const QDate &onset = QDate(),
          const QString &reportFile = QString());

// "kinetrace-cli: " and the message, one line on standard error.
int report(const CliExit::Failure &failure);
// The same for what is no failure; nothing with --quiet.
void note(const QString &text);
void setQuiet(bool quiet);

// For the commands' files: standard output (nothing once its reader left,
// which outputGone() then says), the mode's password checked, the tag ids'
// form and text.
void print(const QByteArray &bytes);
bool outputGone();
// Whether standard output lost what it was given for another reason than
// its reader leaving (a full disk), and why.
bool outputLost(QString *reason);
// A text from the badge or a USB descriptor as a terminal may show it:
// control characters, and those that reorder text, as \xHH or \uHHHH.
QString printable(const QString &text);
bool authorize(const Common &common, CliExit::Failure *failure);
bool decimalIds(Ids ids);
QString tagIdText(quint16 id, bool decimal);

} // namespace Commands

// The commands of the encounters store: import, stats, prune, audit, the
// roster of people and trace (with its report).
// They need no badge; the table of rights says which modes may use each.
// Imports and traces run as the operations layer's jobs, and every command
// opens the store the one way StoreAccess does.

#include "base/programsettings.h"
#include "commands.h"
#include "ops/contactstore.h"
#include "ops/rights.h"
#include "ops/storejobs.h"
#include "ops/storeopening.h"
#include "ops/storewords.h"
#include "ops/tracerequest.h"
#include "report/tracereport.h"
#include "store/encounterstore.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using CliExit::Failure;
using StoreWords::count;
using StoreWords::number;

namespace {

// Returns false so that a caller can record the failure and leave in one return statement.
bool fail(Failure *failure, CliExit::Code code, const QString &message)
{
    failure->code = code;
    failure->message = message;
    return false;
}

// What every store command checks first: a store is set, the mode may do
// this (refused before any password is asked), and the password is right.
bool admit(const Commands::Common &common, Rights::Operation operation, Failure *failure)
{
    // Without a store nothing else matters, so this check precedes even the one for a missing
    // --mode and answers with the setup help.
    if (!common.store.enabled())
        return fail(failure, CliExit::StoreError, storeSetupHelp(ProgramSettings().path()));
    // The same list feeds both messages below: the options to choose from when no mode was given,
    // and the modes named in a refusal.
    const QList<AccessMode> allowed = Rights::modesAllowed(operation);
    if (!common.modeGiven)
        return fail(failure, CliExit::Usage,
                    QStringLiteral("--mode is needed: %1").arg(Rights::modeOptions(allowed)));
    if (!Rights::allows(common.mode, operation)) {
        QStringList names;
        for (AccessMode mode : allowed)
            names << QStringLiteral("the %1").arg(Rights::modeName(mode));
        // Operations without wording of their own, such as import, prune and trace, fall through
        // to the store itself.
        const QString what =
            operation == Rights::Operation::StoreAudit ? QStringLiteral("the encounters store's audit")
            : operation == Rights::Operation::PeopleImport || operation == Rights::Operation::SeeNames
                ? QStringLiteral("the roster of names")
                : QStringLiteral("the encounters store");
        // Two modes are joined with "or", any other number with commas. With names X and Y the
        // text ends in "needs the X or the Y mode."
        return fail(
            failure, CliExit::AccessRefused,
            QStringLiteral("User not allowed: %1 needs %2 mode.")
                .arg(what, names.size() == 2 ? names.join(QStringLiteral(" or ")) : names.join(", ")));
    }
    // The password step comes last, so a mode that lacks the right is turned away without a
    // prompt.
    return Commands::authorize(common, failure);
}

// For commands that work on the store directly instead of through a job. The caller owns the store
// object and may use it only after a true return; on false the failure is filled in, either by
// admit() or with the text from StoreOpening.
bool openStore(const Commands::Common &common, Rights::Operation operation, EncounterStore::Access access,
               EncounterStore *store, Failure *failure)
{
    if (!admit(common, operation, failure))
        return false;
    QString error;
    if (!StoreOpening::open(store, common.store, access, common.mode, &error))
        return fail(failure, CliExit::StoreError, error);
    return true;
}

// Runs a job to its end on this thread's event loop.
void runJob(Job &job)
{
    // The loop and the connection exist before start(), so a finish signal sent while the job runs
    // has a receiver. The job must outlive this call, and its outcome and results are read after
    // it returns.
    QEventLoop loop;
    QObject::connect(&job, &Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // A job may finish inside start(). Its quit() would then reach a loop that is not running yet
    // and have no effect, and exec() would wait forever.
    if (!job.isFinished())
        loop.exec();
}

// The exit code and line of a store job that did not end well.
Failure jobFailure(const Outcome &outcome)
{
    // Call this for an outcome that is not ok, since the default branch turns any other kind into
    // a store error. Invalid is taken to mean bad arguments, hence the pointer to --help; callers
    // whose Invalid concerns a file map that kind themselves before coming here.
    switch (outcome.kind) {
    case Outcome::Kind::Invalid:
        return {CliExit::Usage, outcome.detail + QStringLiteral(" (see --help)")};
    case Outcome::Kind::NotAllowed:
        return {CliExit::AccessRefused, QStringLiteral("User not allowed.")};
    default:
        return {CliExit::StoreError, outcome.detail};
    }
}

// A default QJsonValue is null, so an undated minute keeps its key in the JSON with a null value.
QJsonValue minuteJson(WallMinute minute)
{
    return minute == undatedMinute ? QJsonValue() : QJsonValue(wallMinuteText(minute));
}

// The text counterpart of minuteJson(): a dash stands where the JSON has null.
QString minuteText(WallMinute minute)
{
    return minute == undatedMinute ? QStringLiteral("-") : wallMinuteText(minute);
}

// Columns padded to their widest cell; numbers to the right.
QByteArray table(const QStringList &header, const QVector<QStringList> &rows, const QVector<bool> &numeric)
{
    // Widths start from the titles and grow with the rows, so this pass must finish before any
    // line is written. A row may not have more cells than the header, because widths has one entry
    // per title, and numeric needs a flag for each column.
    QVector<int> widths;
    for (const QString &title : header)
        widths << title.size();
    for (const QStringList &row : rows) {
        for (int c = 0; c < row.size(); ++c)
            widths[c] = qMax(widths[c], row.at(c).size());
    }
    QByteArray out;
    // Builds one line from cells in column order. Under the title CONTACTS, 8 characters wide, the
    // cell "12" gets six blanks in front when numeric; a text cell gets them behind. Padding is
    // done on the QString, before the UTF-8 conversion, so a multi-byte letter does not count as
    // several columns.
    auto line = [&](const QStringList &cells) {
        QString text;
        for (int c = 0; c < cells.size(); ++c) {
            if (c > 0)
                text += QLatin1String("  ");
            // A last text column stays unpadded, so one long cell there does not stretch the other
            // lines. A numeric last column is still aligned to the right.
            const bool last = c == cells.size() - 1;
            text += numeric.at(c) ? cells.at(c).rightJustified(widths.at(c))
                    : last        ? cells.at(c)
                                  : cells.at(c).leftJustified(widths.at(c));
        }
        // An empty last cell leaves no blanks at the line's end.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        out += text.toUtf8() + '\n';
    };
    line(header);
    for (const QStringList &row : rows)
        line(row);
    return out;
}

// The files an argument names: itself, or a folder's *.csv files in name order.
QStringList csvFiles(const QString &path)
{
    // A path that is not a folder is returned as it stands, whatever its extension, and its
    // existence is not tested here; storeImport() does that beforehand.
    const QFileInfo info(path);
    if (!info.isDir())
        return {path};
    QStringList files;
    const QDir dir(path);
    // Subfolders are not searched. QDir matches name filters without regard to case unless told
    // otherwise, so A.CSV is found too. A folder without a match gives an empty list.
    for (const QString &name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

// A row's name or team; null when the roster does not name its tag.
QJsonValue nameJson(const Roster &people, quint16 tag, bool team)
{
    // The roster may lack the tag, so the pointer is tested before use. An empty team also becomes
    // null, which lets a reader of the JSON tell "no team" from a text.
    const Person *person = people.find(tag);
    if (!person || (team && person->team.isEmpty()))
        return QJsonValue();
    return team ? person->team : person->name;
}

QString contactsText(qint64 n)
{
    return count(n, QStringLiteral("%1 contact"), QStringLiteral("%1 contacts"));
}

} // namespace

namespace Commands {

// Works in three stages: collect the files, run one job over all of them, then report its results
// file by file and in total. The printing starts after the job has ended, so nothing printed here
// affects what was stored.
int storeImport(const Common &common, const QStringList &paths)
{
    // Every named file is there before anything is imported.
    QVector<ImportJob::Item> items;
    for (const QString &path : paths) {
        // The first missing path ends the command before the rights are checked or the job is
        // made, so one mistyped name among several leaves the store untouched.
        if (!QFileInfo::exists(path))
            return report({CliExit::FileError, QStringLiteral("cannot read \"%1\": no such file or directory")
                                                   .arg(QDir::toNativeSeparators(path))});
        const QStringList found = csvFiles(path);
        // An empty folder is worth a note but no error; the remaining paths still contribute their
        // files.
        if (found.isEmpty())
            note(QStringLiteral("no .csv files in \"%1\"").arg(QDir::toNativeSeparators(path)));
        // Each item carries the path twice: in native form for messages and as given for reading.
        // The contact list starts empty.
        for (const QString &file : found)
            items.append({QDir::toNativeSeparators(file), file, ContactList()});
    }
    Failure failure;
    if (!admit(common, Rights::Operation::StoreImport, &failure))
        return report(failure);
    // The mode goes along to the job as well, whose outcome can still be NotAllowed after admit()
    // has passed.
    ImportJob job(common.store, items, common.mode);
    runJob(job);

    int result = CliExit::Ok;
    qint64 contacts = 0, added = 0, pruned = 0, keptOut = 0;
    int imported = 0;
    QJsonArray list;
    for (const ImportJob::ItemResult &item : job.results()) {
        // A file that failed by itself is reported and skipped. The exit code remembers it, so
        // with one bad file out of three the other two are still listed and totalled, but the
        // command does not end with Ok.
        if (!item.fileError.isEmpty()) {
            result = report({CliExit::FileError, item.fileError});
            continue;
        }
        // No file error and yet not imported means that the job's own outcome holds the reason.
        // The results end here and no total is printed.
        if (!item.imported)
            return report(
                {CliExit::StoreError, QStringLiteral("%1: %2").arg(item.name, job.outcome().detail)});
        const EncounterStore::ImportResult &done = item.result;
        ++imported;
        contacts += done.contacts;
        added += done.added;
        pruned += done.pruned;
        keptOut += done.keptOut;
        // JSON output has to be one document, so the entries are collected for the end, while the
        // text form prints a line per file at once.
        if (common.json)
            list.append(QJsonObject{{QStringLiteral("file"), item.name},
                                    {QStringLiteral("contacts"), done.contacts},
                                    {QStringLiteral("added"), done.added},
                                    {QStringLiteral("keptOut"), done.keptOut}});
        else
            print(QStringLiteral("%1: %2 (%3 in the file).\n")
                      .arg(item.name,
                           count(done.added, QStringLiteral("%1 new contact stored"),
                                 QStringLiteral("%1 new contacts stored")),
                           number(done.contacts))
                      .toLocal8Bit());
        // With nobody left to read the output, the remaining lines are pointless. The job is
        // already over, so leaving here cuts short the listing and not the import.
        if (outputGone())
            return CliExit::ReaderGone;
    }
    // Catches a job that failed without any item above showing it, for example when the results
    // are empty.
    if (!job.outcome().ok())
        return report(jobFailure(job.outcome()));
    // The totals cover the files that were imported; those skipped for a file error appear in
    // neither the list nor the sums.
    if (common.json)
        print(QJsonDocument(QJsonObject{{QStringLiteral("files"), list},
                                        {QStringLiteral("contacts"), contacts},
                                        {QStringLiteral("added"), added},
                                        {QStringLiteral("pruned"), pruned},
                                        {QStringLiteral("keptOut"), keptOut}})
                  .toJson(QJsonDocument::Indented));
    else
        print(QStringLiteral("Total: %1 (%2 in %3).\n")
                  .arg(count(added, QStringLiteral("%1 new contact stored"),
                             QStringLiteral("%1 new contacts stored")),
                       number(contacts),
                       count(imported, QStringLiteral("%1 file"), QStringLiteral("%1 files")))
                  .toLocal8Bit());
    if (keptOut > 0) {
        QString text = keptOutText(keptOut, common.store.retentionDays);
        text.chop(1); // notes end without a full stop
        note(text);
    }
    // The two counts choose singular or plural separately: 1 contact and a limit of 30 days read
    // "1 contact older than 30 days removed (encounterRetentionDays)".
    if (pruned > 0)
        note(contactsText(pruned) +
             count(common.store.retentionDays, QStringLiteral(" older than %1 day removed"),
                   QStringLiteral(" older than %1 days removed")) +
             QStringLiteral(" (encounterRetentionDays)"));
    // A vanished reader outranks the file error that result may hold.
    return outputGone() ? int(CliExit::ReaderGone) : result;
}

// Needs the same right as a trace, since it asks for TraceExposure. Both output forms are built
// from a single stats() call.
int storeStats(const Common &common)
{
    EncounterStore store;
    Failure failure;
    if (!openStore(common, Rights::Operation::TraceExposure, EncounterStore::Access::Read, &store, &failure))
        return report(failure);
    EncounterStore::Stats stats;
    QString error;
    if (!store.stats(&stats, &error))
        return report({CliExit::StoreError, error});

    // The JSON is meant for programs: badges are plain integers whatever the id setting says,
    // import times are in UTC, and missing values are null.
    if (common.json) {
        QJsonArray badges;
        for (const EncounterStore::BadgeStats &badge : qAsConst(stats.perBadge))
            badges.append(QJsonObject{{QStringLiteral("badge"), int(badge.badge)},
                                      {QStringLiteral("contacts"), badge.contacts},
                                      {QStringLiteral("lastImport"),
                                       badge.lastImport.isValid()
                                           ? QJsonValue(badge.lastImport.toUTC().toString(Qt::ISODate))
                                           : QJsonValue()}});
        print(QJsonDocument(QJsonObject{{QStringLiteral("store"), common.store.location.display()},
                                        {QStringLiteral("badges"), stats.badges},
                                        {QStringLiteral("contacts"), stats.contacts},
                                        {QStringLiteral("undated"), stats.undated},
                                        {QStringLiteral("first"), minuteJson(stats.first)},
                                        {QStringLiteral("last"), minuteJson(stats.last)},
                                        {QStringLiteral("perBadge"), badges}})
                  .toJson(QJsonDocument::Indented));
    } else {
        // The text form follows the user's id setting and shows import times in local time, unlike
        // the JSON. It is gathered in one buffer so that summary and table go out together.
        const bool decimal = decimalIds(Ids::Setting);
        QByteArray out =
            QStringLiteral("Store: %1\nBadges: %2\nContacts: %3\nUndated: %4\nSpan: %5 to %6\n\n")
                .arg(common.store.location.display(), number(stats.badges), number(stats.contacts),
                     number(stats.undated), minuteText(stats.first), minuteText(stats.last))
                .toUtf8();
        QVector<QStringList> rows;
        for (const EncounterStore::BadgeStats &badge : qAsConst(stats.perBadge))
            rows << QStringList{tagIdText(badge.badge, decimal), number(badge.contacts),
                                badge.lastImport.isValid() ? badge.lastImport.toLocalTime().toString(
                                                                 QStringLiteral("yyyy-MM-dd hh:mm"))
                                                           : QStringLiteral("-")};
        // The flags match the titles by position: only CONTACTS is aligned to the right.
        out += table({QStringLiteral("BADGE"), QStringLiteral("CONTACTS"), QStringLiteral("LAST IMPORT")},
                     rows, {false, true, false});
        print(out);
    }
    return outputGone() ? int(CliExit::ReaderGone) : int(CliExit::Ok);
}

// The dry run and the real one go through the same prune() call and differ in its last argument,
// so the number announced and the number removed are obtained the same way. That number comes back
// in removed in both cases.
int storePrune(const Common &common, const QDate &before, bool dryRun)
{
    EncounterStore store;
    Failure failure;
    if (!openStore(common, Rights::Operation::StorePrune, EncounterStore::Access::Read, &store, &failure))
        return report(failure);
    qint64 removed = 0;
    QString error;
    if (!store.prune(before, &removed, &error, dryRun))
        return report({CliExit::StoreError, error});
    const QString day = before.toString(Qt::ISODate);
    if (dryRun) {
        qDebug() << "Contacts a prune would remove: " << removed << "before" << before;
        // In a dry run "removed" is a fixed 0 and the count moves to "wouldRemove": 42 matching
        // contacts give removed 0 and wouldRemove 42. Compact JSON does not end in a line break,
        // unlike the indented form, so one is added.
        if (common.json)
            print(QJsonDocument(QJsonObject{{QStringLiteral("before"), day},
                                            {QStringLiteral("removed"), 0},
                                            {QStringLiteral("dryRun"), true},
                                            {QStringLiteral("wouldRemove"), removed}})
                      .toJson(QJsonDocument::Compact) +
                  '\n');
        else
            print(QStringLiteral("%1 before %2 would be removed; nothing was deleted.\n")
                      .arg(contactsText(removed), day)
                      .toUtf8());
    } else {
        qDebug() << "Contacts pruned: " << removed << "before" << before;
        // Here "removed" is the real count. The keys "dryRun" and "wouldRemove" are absent, so a
        // reader of the JSON must not rely on finding them.
        if (common.json)
            print(QJsonDocument(
                      QJsonObject{{QStringLiteral("before"), day}, {QStringLiteral("removed"), removed}})
                      .toJson(QJsonDocument::Compact) +
                  '\n');
        else
            print(QStringLiteral("%1 before %2 removed.\n").arg(contactsText(removed), day).toUtf8());
    }
    return outputGone() ? int(CliExit::ReaderGone) : int(CliExit::Ok);
}

int storeAudit(const Common &common, const QDate &since)
{
    EncounterStore store;
    Failure failure;
    if (!openStore(common, Rights::Operation::StoreAudit, EncounterStore::Access::Read, &store, &failure))
        return report(failure);
    QVector<EncounterStore::AuditEntry> entries;
    QString error;
    // The day starts at midnight UTC, not local time: 2024-03-05 becomes 2024-03-05T00:00Z. An
    // invalid date means that no limit was given and yields a null QDateTime.
    const QDateTime from = since.isValid() ? QDateTime(since, QTime(0, 0), Qt::UTC) : QDateTime();
    if (!store.audit(from, &entries, &error))
        return report({CliExit::StoreError, error});
    // This branch comes before the test for an empty list, so a program reading the JSON gets an
    // empty array where a person gets a note.
    if (common.json) {
        QJsonArray list;
        // The stored parameters are text and are parsed so that they nest as an object instead of
        // a quoted string. Text that does not parse as a JSON object becomes an empty object.
        for (const EncounterStore::AuditEntry &entry : qAsConst(entries))
            list.append(QJsonObject{
                {QStringLiteral("time"), entry.at.toString(Qt::ISODateWithMs)},
                {QStringLiteral("user"), entry.user},
                {QStringLiteral("host"), entry.host},
                {QStringLiteral("mode"), entry.mode},
                {QStringLiteral("action"), entry.action},
                {QStringLiteral("parameters"), QJsonDocument::fromJson(entry.parameters.toUtf8()).object()},
                {QStringLiteral("rows"), entry.rows}});
        print(QJsonDocument(list).toJson(QJsonDocument::Indented));
    } else if (entries.isEmpty()) {
        note(since.isValid()
                 ? QStringLiteral("The audit holds nothing since %1.").arg(since.toString(Qt::ISODate))
                 : QStringLiteral("The audit holds nothing yet."));
    } else {
        QVector<QStringList> rows;
        for (const EncounterStore::AuditEntry &entry : qAsConst(entries))
            rows << QStringList{entry.at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                                entry.user,
                                entry.host,
                                entry.mode,
                                entry.action,
                                number(entry.rows),
                                entry.parameters};
        // PARAMETERS stands last because its length varies most freely: table() leaves a last text
        // column unpadded. ROWS is the one numeric column.
        print(table({QStringLiteral("TIME (UTC)"), QStringLiteral("USER"), QStringLiteral("HOST"),
                     QStringLiteral("MODE"), QStringLiteral("ACTION"), QStringLiteral("ROWS"),
                     QStringLiteral("PARAMETERS")},
                    rows, {false, false, false, false, false, true, false}));
    }
    return outputGone() ? int(CliExit::ReaderGone) : int(CliExit::Ok);
}

// Runs the trace, prints its rows in the chosen format, adds the notes and then writes the report
// if a file was named. Rows, roster and query are all taken from the finished job, so the output
// and the report describe the same answer.
int trace(const Common &common, TraceQuery query, TraceFormat format, Ids ids, const QDate &onset,
          const QString &reportFile)
{
    Failure failure;
    if (!admit(common, Rights::Operation::TraceExposure, &failure))
        return report(failure);
    TraceJob job(common.store, query, common.mode);
    runJob(job);
    if (!job.outcome().ok())
        return report(jobFailure(job.outcome()));
    // These are references into the job, which therefore has to stay alive until the end of the
    // function.
    const TraceResult &result = job.result();
    const Roster &people = job.people();
    // Settled once, so the table, the note on an empty answer and the report write ids alike. The
    // JSON rows carry integers and do not use it.
    const bool decimal = decimalIds(ids);

    switch (format) {
    case TraceFormat::Json: {
        // An answer without rows still prints an empty array, which keeps the output valid JSON.
        // "via", "name" and "team" are null when there is nothing to give, so every row has the
        // same keys.
        QJsonArray rows;
        for (const TraceRow &row : result.rows)
            rows.append(
                QJsonObject{{QStringLiteral("tag"), int(row.tag)},
                            {QStringLiteral("degree"), row.degree},
                            {QStringLiteral("contacts"), row.contacts},
                            {QStringLiteral("minutes"), row.minutes},
                            {QStringLiteral("peak24h"), row.peak24h},
                            {QStringLiteral("close"), row.close},
                            {QStringLiteral("first"), wallMinuteText(row.first)},
                            {QStringLiteral("last"), wallMinuteText(row.last)},
                            {QStringLiteral("seenBy"), seenByText(row)},
                            {QStringLiteral("via"), row.hasVia ? QJsonValue(int(row.via)) : QJsonValue()},
                            {QStringLiteral("name"), nameJson(people, row.tag, false)},
                            {QStringLiteral("team"), nameJson(people, row.tag, true)}});
        print(QJsonDocument(rows).toJson(QJsonDocument::Indented));
        break;
    }
    case TraceFormat::Csv:
        print(traceCsv(result.rows, people));
        break;
    case TraceFormat::Table: {
        // A NAME column once the roster names anyone in the answer.
        const bool named = std::any_of(result.rows.cbegin(), result.rows.cend(),
                                       [&](const TraceRow &row) { return people.find(row.tag) != nullptr; });
        QVector<QStringList> rows;
        for (const TraceRow &row : result.rows) {
            // Ten cells, in the order of the header below. VIA may be empty, and as the last
            // column it then leaves no trailing blanks.
            QStringList cells{tagIdText(row.tag, decimal),
                              QString::number(row.degree),
                              number(row.contacts),
                              number(row.minutes),
                              number(row.peak24h),
                              row.close ? QStringLiteral("yes") : QStringLiteral("no"),
                              wallMinuteText(row.first),
                              wallMinuteText(row.last),
                              seenByText(row),
                              row.hasVia ? tagIdText(row.via, decimal) : QString()};
            // The name goes in at index 1, right after the tag. Header and flags get their extra
            // entry at the same index under the same condition; if one of the three were left out,
            // titles, cells and alignment would shift against each other.
            if (named)
                cells.insert(1, people.name(row.tag));
            rows << cells;
        }
        QStringList header{QStringLiteral("TAG"),     QStringLiteral("DEGREE"),  QStringLiteral("CONTACTS"),
                           QStringLiteral("MINUTES"), QStringLiteral("PEAK24H"), QStringLiteral("CLOSE"),
                           QStringLiteral("FIRST"),   QStringLiteral("LAST"),    QStringLiteral("SEEN BY"),
                           QStringLiteral("VIA")};
        // One flag per title: the four columns from DEGREE to PEAK24H are numeric. A new column
        // needs an entry here, in the header and in the cells.
        QVector<bool> numeric{false, true, true, true, true, false, false, false, false, false};
        if (named) {
            header.insert(1, QStringLiteral("NAME"));
            numeric.insert(1, false);
        }
        // Without rows the titles alone would say nothing; the note below explains the empty
        // answer instead.
        if (!rows.isEmpty())
            print(table(header, rows, numeric));
        break;
    }
    }
    // Applies to all formats, so an empty JSON array or a CSV without rows comes with an
    // explanation too.
    if (result.rows.isEmpty()) {
        note(TraceRequest::emptyAnswer(job.query(), result, decimal));
    }
    // Undated contacts are mentioned even when rows were found, because the answer does not take
    // them into account.
    if (result.undated > 0)
        note(count(result.undated, QStringLiteral("%1 undated contact left out"),
                   QStringLiteral("%1 undated contacts left out")));
    // The report comes after the rows are printed. If it fails, the trace is already out and the
    // exit code alone tells of the failure to a calling script.
    if (!reportFile.isEmpty()) {
        ReportContent content;
        content.query = job.query();
        content.result = result;
        content.people = people;
        content.onset = onset;
        content.decimalIds = decimal;
        // This local hides the function report() inside the block, which is why the return below
        // has to name Commands::report in full.
        ReportJob report(common.store, content, reportFile, TraceReport::render, common.mode);
        runJob(report);
        if (!report.outcome().ok()) {
            const Outcome &outcome = report.outcome();
            // Invalid from this job is treated as a problem with the report file, so it becomes a
            // file error. jobFailure() would call it wrong usage and point to --help.
            return Commands::report(outcome.kind == Outcome::Kind::Invalid
                                        ? Failure{CliExit::FileError, outcome.detail}
                                        : jobFailure(outcome));
        }
        note(QStringLiteral("Report written to \"%1\"").arg(QDir::toNativeSeparators(reportFile)));
    }
    return outputGone() ? int(CliExit::ReaderGone) : int(CliExit::Ok);
}

// Replaces the roster with the file's people instead of adding to it, so the change reported at
// the end can include removals. The path is not tested here; the job's outcome tells of a bad
// file.
int storePeopleImport(const Common &common, const QString &file)
{
    Failure failure;
    if (!admit(common, Rights::Operation::PeopleImport, &failure))
        return report(failure);
    PeopleImportJob job(common.store, file, common.mode);
    runJob(job);
    if (!job.outcome().ok()) {
        const Outcome &outcome = job.outcome();
        // As with the trace report, Invalid concerns the file and not the arguments, so it is
        // mapped before jobFailure() sees it.
        return report(outcome.kind == Outcome::Kind::Invalid ? Failure{CliExit::FileError, outcome.detail}
                                                             : jobFailure(outcome));
    }
    const RosterChange &change = job.change();
    // Both forms give the size of the roster along with the three differences, so an import that
    // changed nothing still shows how many people it holds.
    if (common.json)
        print(QJsonDocument(QJsonObject{{QStringLiteral("people"), change.people},
                                        {QStringLiteral("added"), change.added},
                                        {QStringLiteral("changed"), change.changed},
                                        {QStringLiteral("removed"), change.removed}})
                  .toJson(QJsonDocument::Compact) +
              '\n');
    else
        print(QStringLiteral("Roster replaced: %1; %2 added, %3 changed, %4 removed.\n")
                  .arg(count(change.people, QStringLiteral("%1 person"), QStringLiteral("%1 people")),
                       number(change.added), number(change.changed), number(change.removed))
                  .toUtf8());
    return outputGone() ? int(CliExit::ReaderGone) : int(CliExit::Ok);
}

// Needs the right to see names, which is separate from the right to replace the roster. The people
// come from a job, so the store is not opened here directly.
int storePeopleList(const Common &common)
{
    Failure failure;
    if (!admit(common, Rights::Operation::SeeNames, &failure))
        return report(failure);
    PeopleJob job(common.store, common.mode);
    runJob(job);
    if (!job.outcome().ok())
        return report(jobFailure(job.outcome()));
    // JSON is handled before the empty case, so an empty roster prints an empty array there and a
    // hint in the text form.
    if (common.json) {
        QJsonArray list;
        for (const Person &person : job.people())
            list.append(QJsonObject{
                {QStringLiteral("tag"), int(person.tag)},
                {QStringLiteral("name"), person.name},
                {QStringLiteral("team"), person.team.isEmpty() ? QJsonValue() : QJsonValue(person.team)}});
        print(QJsonDocument(list).toJson(QJsonDocument::Indented));
    } else if (job.people().isEmpty()) {
        note(QStringLiteral("The roster is empty: kinetrace-cli store people import FILE.csv fills it."));
    } else {
        // Tags follow the id setting in the table and stay integers in the JSON. A missing team is
        // a blank cell here and null there.
        const bool decimal = decimalIds(Ids::Setting);
        QVector<QStringList> rows;
        for (const Person &person : job.people())
            rows << QStringList{tagIdText(person.tag, decimal), person.name, person.team};
        print(table({QStringLiteral("TAG"), QStringLiteral("NAME"), QStringLiteral("TEAM")}, rows,
                    {false, false, false}));
    }
    return outputGone() ? int(CliExit::ReaderGone) : int(CliExit::Ok);
}

} // namespace Commands

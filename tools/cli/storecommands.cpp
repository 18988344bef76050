// The commands of the encounters store: import, stats, prune and trace. They
// need no badge; the Administrator and the Super user may use them.

#include "base/programsettings.h"
#include "commands.h"
#include "export/contactlist.h"
#include "store/encounterstore.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using CliExit::Failure;

namespace {

bool fail(Failure *failure, CliExit::Code code, const QString &message)
{
    failure->code = code;
    failure->message = message;
    return false;
}

// What every store command does first: a store is set, the mode may use it
// (the End User is refused before any password is asked), the password is
// right, and the store opens. `mustExist`: a SQLite file is not made by a
// command that only reads or removes.
bool openStore(const Commands::Common &common, bool mustExist, EncounterStore *store, Failure *failure)
{
    if (!common.store.enabled())
        return fail(failure, CliExit::StoreError, storeSetupHelp(ProgramSettings().path()));
    if (!common.modeGiven)
        return fail(failure, CliExit::Usage, QStringLiteral("--mode is needed: administrator or super-user"));
    if (common.mode == EndUser)
        return fail(failure, CliExit::AccessRefused,
                    QStringLiteral("User not allowed: the encounters store needs the Administrator or the "
                                   "Super user mode."));
    if (!Commands::authorize(common, failure))
        return false;
    const StoreLocation &location = common.store.location;
    store->setRetentionDays(common.store.retentionDays);
    QString error;
    if (!store->open(location, &error,
                     mustExist ? EncounterStore::Missing::Refuse : EncounterStore::Missing::Create))
        return fail(failure, CliExit::StoreError, error);
    return true;
}

QJsonValue minuteJson(WallMinute minute)
{
    return minute == undatedMinute ? QJsonValue() : QJsonValue(wallMinuteText(minute));
}

QString minuteText(WallMinute minute)
{
    return minute == undatedMinute ? QStringLiteral("-") : wallMinuteText(minute);
}

// Columns padded to their widest cell; numbers to the right.
QByteArray table(const QStringList &header, const QVector<QStringList> &rows, const QVector<bool> &numeric)
{
    QVector<int> widths;
    for (const QString &title : header)
        widths << title.size();
    for (const QStringList &row : rows) {
        for (int c = 0; c < row.size(); ++c)
            widths[c] = qMax(widths[c], row.at(c).size());
    }
    QByteArray out;
    auto line = [&](const QStringList &cells) {
        QString text;
        for (int c = 0; c < cells.size(); ++c) {
            if (c > 0)
                text += QLatin1String("  ");
            const bool last = c == cells.size() - 1;
            text += numeric.at(c) ? cells.at(c).rightJustified(widths.at(c))
                    : last        ? cells.at(c)
                                  : cells.at(c).leftJustified(widths.at(c));
        }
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
    const QFileInfo info(path);
    if (!info.isDir())
        return {path};
    QStringList files;
    const QDir dir(path);
    for (const QString &name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

} // namespace

namespace Commands {

int storeImport(const Common &common, const QStringList &paths)
{
    // Every named file is there before anything is imported.
    QStringList files;
    for (const QString &path : paths) {
        if (!QFileInfo::exists(path))
            return report({CliExit::FileError, QStringLiteral("cannot read \"%1\": no such file or directory")
                                                   .arg(QDir::toNativeSeparators(path))});
        const QStringList found = csvFiles(path);
        if (found.isEmpty())
            note(QStringLiteral("no .csv files in \"%1\"").arg(QDir::toNativeSeparators(path)));
        files += found;
    }
    EncounterStore store;
    Failure failure;
    if (!openStore(common, false, &store, &failure))
        return report(failure);

    int result = CliExit::Ok;
    qint64 contacts = 0, added = 0, pruned = 0;
    int imported = 0;
    QJsonArray list;
    for (const QString &fileName : qAsConst(files)) {
        const QString shown = QDir::toNativeSeparators(fileName);
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            result = report({CliExit::FileError,
                             QStringLiteral("cannot read \"%1\": %2").arg(shown, file.errorString())});
            continue;
        }
        QString error;
        const ContactList rows = ContactList::fromFile(file, &error);
        if (!error.isEmpty()) {
            result = report(
                {CliExit::FileError,
                 QStringLiteral("\"%1\" is not a contacts file written by this tool: %2").arg(shown, error)});
            continue;
        }
        EncounterStore::ImportResult done;
        if (!store.import(rows, &done, &error))
            return report({CliExit::StoreError, QStringLiteral("%1: %2").arg(shown, error)});
        qDebug() << "Contacts imported: " << fileName << done.added << "new of" << done.contacts;
        ++imported;
        contacts += done.contacts;
        added += done.added;
        pruned += done.pruned;
        if (common.json)
            list.append(QJsonObject{{QStringLiteral("file"), shown},
                                    {QStringLiteral("contacts"), done.contacts},
                                    {QStringLiteral("added"), done.added}});
        else
            print(QStringLiteral("%1: %2 new contacts stored (%3 in the file).\n")
                      .arg(shown)
                      .arg(done.added)
                      .arg(done.contacts)
                      .toLocal8Bit());
        if (outputGone())
            return CliExit::ReaderGone;
    }
    if (common.json)
        print(QJsonDocument(QJsonObject{{QStringLiteral("files"), list},
                                        {QStringLiteral("contacts"), contacts},
                                        {QStringLiteral("added"), added},
                                        {QStringLiteral("pruned"), pruned}})
                  .toJson(QJsonDocument::Indented));
    else
        print(QStringLiteral("Total: %1 new contacts stored (%2 in %3 files).\n")
                  .arg(added)
                  .arg(contacts)
                  .arg(imported)
                  .toLocal8Bit());
    if (pruned > 0)
        note(QStringLiteral("%1 contacts older than %2 days removed (encounterRetentionDays)")
                 .arg(pruned)
                 .arg(common.store.retentionDays));
    return outputGone() ? int(CliExit::ReaderGone) : result;
}

int storeStats(const Common &common)
{
    EncounterStore store;
    Failure failure;
    if (!openStore(common, true, &store, &failure))
        return report(failure);
    EncounterStore::Stats stats;
    QString error;
    if (!store.stats(&stats, &error))
        return report({CliExit::StoreError, error});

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
        const bool decimal = decimalIds(Ids::Setting);
        QByteArray out =
            QStringLiteral("Store: %1\nBadges: %2\nContacts: %3\nUndated: %4\nSpan: %5 to %6\n\n")
                .arg(common.store.location.display())
                .arg(stats.badges)
                .arg(stats.contacts)
                .arg(stats.undated)
                .arg(minuteText(stats.first), minuteText(stats.last))
                .toUtf8();
        QVector<QStringList> rows;
        for (const EncounterStore::BadgeStats &badge : qAsConst(stats.perBadge))
            rows << QStringList{tagIdText(badge.badge, decimal), QString::number(badge.contacts),
                                badge.lastImport.isValid() ? badge.lastImport.toLocalTime().toString(
                                                                 QStringLiteral("yyyy-MM-dd hh:mm"))
                                                           : QStringLiteral("-")};
        out += table({QStringLiteral("BADGE"), QStringLiteral("CONTACTS"), QStringLiteral("LAST IMPORT")},
                     rows, {false, true, false});
        print(out);
    }
    return outputGone() ? int(CliExit::ReaderGone) : int(CliExit::Ok);
}

int storePrune(const Common &common, const QDate &before)
{
    EncounterStore store;
    Failure failure;
    if (!openStore(common, true, &store, &failure))
        return report(failure);
    qint64 removed = 0;
    QString error;
    if (!store.prune(before, &removed, &error))
        return report({CliExit::StoreError, error});
    qDebug() << "Contacts pruned: " << removed << "before" << before;
    const QString day = before.toString(Qt::ISODate);
    if (common.json)
        print(
            QJsonDocument(QJsonObject{{QStringLiteral("before"), day}, {QStringLiteral("removed"), removed}})
                .toJson(QJsonDocument::Compact) +
            '\n');
    else
        print(QStringLiteral("%1 contacts before %2 removed.\n").arg(removed).arg(day).toUtf8());
    return outputGone() ? int(CliExit::ReaderGone) : int(CliExit::Ok);
}

int trace(const Common &common, TraceQuery query, TraceFormat format, Ids ids)
{
    EncounterStore store;
    Failure failure;
    if (!openStore(common, true, &store, &failure))
        return report(failure);
    query.closeMinutes = common.store.closeContactMinutes;
    TraceResult result;
    QString error;
    if (!store.trace(query, &result, &error))
        return report({CliExit::StoreError, error});
    qDebug() << "Trace: " << query.tag << "depth" << query.depth << "rows" << result.rows.size();

    const auto seenBy = [](const TraceRow &row) { return seenByText(row); };
    switch (format) {
    case TraceFormat::Json: {
        QJsonArray rows;
        for (const TraceRow &row : qAsConst(result.rows))
            rows.append(QJsonObject{{QStringLiteral("tag"), int(row.tag)},
                                    {QStringLiteral("degree"), row.degree},
                                    {QStringLiteral("contacts"), row.contacts},
                                    {QStringLiteral("minutes"), row.minutes},
                                    {QStringLiteral("peak24h"), row.peak24h},
                                    {QStringLiteral("close"), row.close},
                                    {QStringLiteral("first"), wallMinuteText(row.first)},
                                    {QStringLiteral("last"), wallMinuteText(row.last)},
                                    {QStringLiteral("seenBy"), seenBy(row)}});
        print(QJsonDocument(rows).toJson(QJsonDocument::Indented));
        break;
    }
    case TraceFormat::Csv: {
        const QByteArray out = traceCsv(result.rows);
        print(out);
        break;
    }
    case TraceFormat::Table: {
        const bool decimal = decimalIds(ids);
        QVector<QStringList> rows;
        for (const TraceRow &row : qAsConst(result.rows))
            rows << QStringList{tagIdText(row.tag, decimal),
                                QString::number(row.degree),
                                QString::number(row.contacts),
                                QString::number(row.minutes),
                                QString::number(row.peak24h),
                                row.close ? QStringLiteral("yes") : QStringLiteral("no"),
                                wallMinuteText(row.first),
                                wallMinuteText(row.last),
                                seenBy(row)};
        if (!rows.isEmpty())
            print(table({QStringLiteral("TAG"), QStringLiteral("DEGREE"), QStringLiteral("CONTACTS"),
                         QStringLiteral("MINUTES"), QStringLiteral("PEAK24H"), QStringLiteral("CLOSE"),
                         QStringLiteral("FIRST"), QStringLiteral("LAST"), QStringLiteral("SEEN BY")},
                        rows, {false, true, true, true, true, false, false, false, false}));
        else
            note(QStringLiteral("No exposed tags."));
        break;
    }
    }
    if (result.undated > 0)
        note(QStringLiteral("%1 undated contacts left out").arg(result.undated));
    return outputGone() ? int(CliExit::ReaderGone) : int(CliExit::Ok);
}

} // namespace Commands

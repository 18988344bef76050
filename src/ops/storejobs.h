#pragma once

#include "base/accessmode.h"
#include "export/contactlist.h"
#include "ops/job.h"
#include "ops/reportcontent.h"
#include "store/encounterstore.h"
#include "store/storesettings.h"
#include "store/trace.h"

#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class BackgroundTask;

// A job whose work runs on a thread of its own (a store connection belongs to
// the thread that opened it, so the work opens, uses and closes its own) and
// ends on the thread that started it. Destroying the job waits for the work.
class StoreJob : public Job
{
    Q_OBJECT

public:
    explicit StoreJob(QObject *parent = nullptr);
    ~StoreJob() override;

protected:
    // Runs `work` aside; its outcome ends the job.
    void runAside(std::function<Outcome()> work);
    // Ends the job before any work, for what is refused first: the mode may
    // not, the query does not hold, no store is set.
    bool refused(bool allowed, const QString &problem, const StoreSettings &settings);

private:
    BackgroundTask *aside;
};

// Contacts into the store: one download, or CSV files this tool wrote, each
// in a transaction of its own. Administrator and Super user only. A file that
// cannot be read is told in its item and the others go on; a store failure
// ends the job (StoreFailed, its one line in the detail).
class ImportJob : public StoreJob
{
    Q_OBJECT

public:
    struct Item
    {
        QString name; // shown in messages
        QString path; // a CSV file to read; empty: `contacts`
        ContactList contacts;
    };
    struct ItemResult
    {
        QString name;
        bool imported = false;
        QString fileError; // one sentence when the file could not be read
        EncounterStore::ImportResult result;
    };

    ImportJob(const StoreSettings &settings, QVector<Item> items, AccessMode mode, QObject *parent = nullptr);

    // Per item, in order, up to the one the store failed on.
    const QVector<ItemResult> &results() const { return done; }

protected:
    void run() override;

private:
    const StoreSettings settings;
    QVector<Item> items;
    const AccessMode mode;
    QVector<ItemResult> done;
};

// One trace, checked first (a first day after the last is refused as
// Invalid with one sentence), then run over a store that must already be
// there, and recorded in its audit. Administrator and Super user only.
class TraceJob : public StoreJob
{
    Q_OBJECT

public:
    TraceJob(const StoreSettings &settings, const TraceQuery &query, AccessMode mode,
             QObject *parent = nullptr);
    // For a caller that cannot name the mode (the window's opener checked
    // it): the audit records "-".
    TraceJob(const StoreSettings &settings, const TraceQuery &query, QObject *parent = nullptr);

    // The query as run: its close threshold is the settings'.
    const TraceQuery &query() const { return asked; }
    const TraceResult &result() const { return answer; }
    // The people behind the tags, read with the trace for the modes that may
    // see names; empty for every other caller (an unnamed one included).
    const Roster &people() const { return roster; }

protected:
    void run() override;

private:
    const StoreSettings settings;
    TraceQuery asked;
    const std::optional<AccessMode> mode;
    TraceResult answer;
    Roster roster;
};

// The roster replaced as a whole from a file ("tag,name,team"), and audited.
// Administrator and Super user only. A malformed file changes nothing and
// ends the job Invalid, naming its first bad line; a file that cannot be
// read ends it Invalid too.
class PeopleImportJob : public StoreJob
{
    Q_OBJECT

public:
    PeopleImportJob(const StoreSettings &settings, const QString &path, AccessMode mode,
                    QObject *parent = nullptr);

    const RosterChange &change() const { return changed; }

protected:
    void run() override;

private:
    const StoreSettings settings;
    const QString path;
    const AccessMode mode;
    RosterChange changed;
};

// The roster as it stands, for the modes that may see names.
class PeopleJob : public StoreJob
{
    Q_OBJECT

public:
    PeopleJob(const StoreSettings &settings, AccessMode mode, QObject *parent = nullptr);

    const QVector<Person> &people() const { return list; }

protected:
    void run() override;

private:
    const StoreSettings settings;
    const AccessMode mode;
    QVector<Person> list;
};

// A report of a trace for the case file: drawn by `render` on the caller's
// thread, then written to `path` (private, replaced whole) in the same
// transaction as its row in the store's audit. The modes that may trace make
// one; names are in it only for the modes that may see them.
class ReportJob : public StoreJob
{
    Q_OBJECT

public:
    ReportJob(const StoreSettings &settings, ReportContent content, const QString &path,
              ReportRenderer render, AccessMode mode, QObject *parent = nullptr);

    const ReportContent &content() const { return report; }

protected:
    void run() override;

private:
    const StoreSettings settings;
    ReportContent report;
    const QString path;
    const ReportRenderer render;
    const AccessMode mode;
};

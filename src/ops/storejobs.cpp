/*
 * Runs the operations on the encounters store as jobs. A run() first checks on the caller's thread
 * what can be refused without the store, then passes a lambda to runAside(); the lambda opens its
 * own store, fills the job's result members and returns the Outcome that ends the job. Those
 * members are shared between the two threads without a lock, so the accessors are to be read after
 * the job has ended. The import and report jobs also read or draw their file before the work is
 * handed over where the whole job hangs on it.
 */
#include "ops/storejobs.h"

#include "base/privatefile.h"
#include "ops/backgroundtask.h"
#include "ops/rights.h"
#include "ops/rosterfile.h"
#include "ops/storeopening.h"
#include "ops/tracerequest.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

StoreJob::StoreJob(QObject *parent)
    : Job(parent)
    , aside(new BackgroundTask(this))
{}

// The work ends before the job does.
StoreJob::~StoreJob()
{
    delete aside;
}

void StoreJob::runAside(std::function<Outcome()> work)
{
    // Its end is queued to the job's thread: it ends where it was started.
    aside->run<Outcome>(std::move(work), [this](const Outcome &outcome) { finish(outcome); });
}

// The first reason that applies is the one told: the mode's right, then the problem, then the
// store setting. On true the job has already ended, so run() has to return at once; on false
// nothing has happened yet.
bool StoreJob::refused(bool allowed, const QString &problem, const StoreSettings &settings)
{
    Outcome outcome;
    if (!allowed)
        outcome = Outcome::of(Outcome::Kind::NotAllowed);
    else if (!problem.isEmpty())
        outcome = Outcome::of(Outcome::Kind::Invalid, problem);
    else if (!settings.enabled())
        outcome = Outcome::of(Outcome::Kind::StoreFailed, QStringLiteral("No encounters store is set."));
    else
        return false;
    // Nothing of the job is touched after its end: whoever hears of it may
    // have deleted it by then.
    finish(outcome);
    return true;
}

ImportJob::ImportJob(const StoreSettings &settings, QVector<Item> items, AccessMode mode, QObject *parent)
    : StoreJob(parent)
    , settings(settings)
    , items(std::move(items))
    , mode(mode)
{}

namespace {

// A CSV file this tool wrote, or why it cannot be taken.
bool readContacts(const QString &path, ContactList *contacts, QString *error)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read \"%1\": %2").arg(shown, file.errorString());
        return false;
    }
    QString why;
    *contacts = ContactList::fromFile(file, &why);
    // fromFile() reports a fault through `why`, so an empty string is the sign of success here.
    if (!why.isEmpty()) {
        *error = QStringLiteral("\"%1\" is not a contacts file written by this tool: %2").arg(shown, why);
        return false;
    }
    return true;
}

} // namespace

// One store connection serves the whole list, and the items go in one after the other. The job can
// end as done although some files could not be read, or even none of them, so the caller has to
// look at results() for each item's fate.
void ImportJob::run()
{
    if (refused(Rights::allows(mode, Rights::Operation::StoreImport), QString(), settings))
        return;
    runAside([this] {
        EncounterStore store;
        QString error;
        if (!StoreOpening::open(&store, settings, EncounterStore::Access::Write, mode, &error))
            return Outcome::of(Outcome::Kind::StoreFailed, error);
        for (Item &item : items) {
            ItemResult result;
            result.name = item.name;
            ContactList contacts;
            // An item without a path brings its contacts along and skips the reading. A file that
            // fails is noted with imported still false, and the loop goes on to the next item.
            if (!item.path.isEmpty() && !readContacts(item.path, &contacts, &result.fileError)) {
                done.append(result);
                continue;
            }
            // A store failure stops the loop, since the items left would go to the same store. The
            // failing item is still appended, so results() ends with it and may be shorter than
            // the list given; it has neither `imported` nor a fileError.
            if (!store.import(item.path.isEmpty() ? item.contacts : contacts, &result.result, &error)) {
                done.append(result);
                return Outcome::of(Outcome::Kind::StoreFailed, error);
            }
            result.imported = true;
            qDebug() << "Contacts imported: " << item.name << result.result.added << "new of"
                     << result.result.contacts;
            done.append(result);
            // Lets go of contacts already stored, so that a long list does not hold them until the
            // job is deleted.
            item.contacts = ContactList();
        }
        return Outcome::done();
    });
}

TraceJob::TraceJob(const StoreSettings &settings, const TraceQuery &query, AccessMode mode, QObject *parent)
    : StoreJob(parent)
    , settings(settings)
    , asked(query)
    , mode(mode)
{
    // Overwrites whatever threshold the caller put in the query. It is done here and not in run(),
    // so query() shows the value in force from the start.
    asked.closeMinutes = settings.closeContactMinutes;
}

// Leaves `mode` without a value, which run() takes as a right already checked by the caller, and
// as no right to names.
TraceJob::TraceJob(const StoreSettings &settings, const TraceQuery &query, QObject *parent)
    : StoreJob(parent)
    , settings(settings)
    , asked(query)
{
    asked.closeMinutes = settings.closeContactMinutes;
}

void TraceJob::run()
{
    // Without a mode the right counts as given, but the query and the store setting are checked
    // all the same.
    if (refused(!mode || Rights::allows(*mode, Rights::Operation::TraceExposure),
                TraceRequest::problem(asked), settings))
        return;
    runAside([this] {
        EncounterStore store;
        QString error;
        // The mode is passed on for the audit where there is one; both ways open the store for
        // reading.
        const bool opened =
            mode ? StoreOpening::open(&store, settings, EncounterStore::Access::Read, *mode, &error)
                 : StoreOpening::openUnnamed(&store, settings, EncounterStore::Access::Read, &error);
        if (!opened || !store.trace(asked, &answer, &error))
            return Outcome::of(Outcome::Kind::StoreFailed, error);
        // The roster is read after the trace over the same connection. If that fails the job ends
        // as StoreFailed although `answer` is already filled, so the outcome has to be looked at
        // before result().
        if (mode && Rights::allows(*mode, Rights::Operation::SeeNames)) {
            QVector<Person> people;
            if (!store.people(&people, &error))
                return Outcome::of(Outcome::Kind::StoreFailed, error);
            roster = Roster(people);
        }
        qDebug() << "Trace: " << asked.tag << "depth" << asked.depth << "rows" << answer.rows.size();
        return Outcome::done();
    });
}

PeopleImportJob::PeopleImportJob(const StoreSettings &settings, const QString &path, AccessMode mode,
                                 QObject *parent)
    : StoreJob(parent)
    , settings(settings)
    , path(path)
    , mode(mode)
{}

void PeopleImportJob::run()
{
    // The right is checked apart from refused(), because the file is judged between it and the
    // store setting. A mode without the right never gets the file opened, and a malformed file is
    // reported even when no store is set.
    if (!Rights::allows(mode, Rights::Operation::PeopleImport)) {
        finish(Outcome::of(Outcome::Kind::NotAllowed));
        return;
    }
    // The file is judged whole before the store is touched.
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        finish(Outcome::of(Outcome::Kind::Invalid,
                           QStringLiteral("Cannot read \"%1\": %2.").arg(shown, file.errorString())));
        return;
    }
    QVector<Person> people;
    QString why;
    if (!RosterFile::parse(file.readAll(), &people, &why)) {
        finish(Outcome::of(Outcome::Kind::Invalid,
                           QStringLiteral("\"%1\", %2; the roster was not changed.").arg(shown, why)));
        return;
    }
    // Right and file have passed by now, so the store setting is the one check left.
    if (refused(true, QString(), settings))
        return;
    // `people` is captured by value because run() returns, and its locals end, while the work may
    // still be going on.
    runAside([this, people] {
        EncounterStore store;
        QString error;
        if (!StoreOpening::open(&store, settings, EncounterStore::Access::Write, mode, &error) ||
            !store.replacePeople(people, &changed, &error))
            return Outcome::of(Outcome::Kind::StoreFailed, error);
        qDebug() << "Roster imported: " << changed.people << "people," << changed.added << "added,"
                 << changed.changed << "changed," << changed.removed << "removed";
        return Outcome::done();
    });
}

PeopleJob::PeopleJob(const StoreSettings &settings, AccessMode mode, QObject *parent)
    : StoreJob(parent)
    , settings(settings)
    , mode(mode)
{}

void PeopleJob::run()
{
    // Listing the roster needs the right to see names, not the right to import people.
    if (refused(Rights::allows(mode, Rights::Operation::SeeNames), QString(), settings))
        return;
    runAside([this] {
        EncounterStore store;
        QString error;
        if (!StoreOpening::open(&store, settings, EncounterStore::Access::Read, mode, &error) ||
            !store.people(&list, &error))
            return Outcome::of(Outcome::Kind::StoreFailed, error);
        return Outcome::done();
    });
}

ReportJob::ReportJob(const StoreSettings &settings, ReportContent content, const QString &path,
                     ReportRenderer render, AccessMode mode, QObject *parent)
    : StoreJob(parent)
    , settings(settings)
    , report(std::move(content))
    , path(path)
    , render(std::move(render))
    , mode(mode)
{}

// Draws the report first and opens the store afterwards, so a failed drawing ends the job as
// Invalid with no audit row and no file. The roster is emptied before render() is called; later
// would be too late, as the names would already be in the PDF.
void ReportJob::run()
{
    if (refused(Rights::allows(mode, Rights::Operation::TraceExposure), QString(), settings))
        return;
    // Whoever asks, a mode that may not see names gets none.
    if (!Rights::allows(mode, Rights::Operation::SeeNames))
        report.people = Roster();
    // Mode, user, host and time are set here over anything the caller put in the content, so the
    // report names who really ran the job and when.
    report.mode = Rights::modeName(mode);
    report.user = EncounterStore::systemUser();
    report.host = EncounterStore::systemHost();
    report.made = QDateTime::currentDateTimeUtc();
    QByteArray pdf;
    QString why;
    if (!render(report, &pdf, &why)) {
        finish(Outcome::of(Outcome::Kind::Invalid, why));
        return;
    }
    runAside([this, pdf] {
        EncounterStore store;
        QString error;
        if (!StoreOpening::open(&store, settings, EncounterStore::Access::Read, mode, &error))
            return Outcome::of(Outcome::Kind::StoreFailed, error);
        const TraceQuery &q = report.query;
        // The parameters of the audit row. Of the path only the file name is kept, and "names"
        // tells whether a roster was left in the report after the check above.
        QJsonObject parameters{{QStringLiteral("tag"), int(q.tag)},
                               {QStringLiteral("depth"), q.depth},
                               {QStringLiteral("minMinutes"), q.minMinutes},
                               {QStringLiteral("closeMinutes"), q.closeMinutes},
                               {QStringLiteral("file"), QFileInfo(path).fileName()},
                               {QStringLiteral("names"), !report.people.isEmpty()}};
        // A date that was not set is left out, so a missing key means an open end or no onset.
        if (q.from.isValid())
            parameters.insert(QStringLiteral("from"), q.from.toString(Qt::ISODate));
        if (q.to.isValid())
            parameters.insert(QStringLiteral("to"), q.to.toString(Qt::ISODate));
        if (report.onset.isValid())
            parameters.insert(QStringLiteral("onset"), report.onset.toString(Qt::ISODate));
        QSaveFile file(path);
        // Set by deliver() so that the code after recordReport() can tell a file failure from a
        // store failure; both come back as false with a text in `error`.
        bool fileFailed = false;
        // Handed to recordReport(), which ties the file to the audit row. It may capture by
        // reference because it is used within this call.
        const auto deliver = [&](QString *why) {
            const QString shown = QDir::toNativeSeparators(path);
            // The order counts: open, write, then commit. QSaveFile writes to a temporary file and
            // replaces the target at commit(), so after a failed or short write the earlier file
            // at `path` is still there.
            if (!openPrivately(file, QIODevice::WriteOnly) || file.write(pdf) != pdf.size() ||
                !file.commit()) {
                *why = QStringLiteral("Cannot write \"%1\": %2.").arg(shown, file.errorString());
                fileFailed = true;
                return false;
            }
            return true;
        };
        if (!store.recordReport(QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact)),
                                report.result.rows.size(), deliver, &error)) {
            // A file that could not be written is the file's fault, not the store's.
            return Outcome::of(fileFailed ? Outcome::Kind::Invalid : Outcome::Kind::StoreFailed, error);
        }
        qDebug() << "Report written: " << QFileInfo(path).fileName() << report.result.rows.size() << "rows";
        return Outcome::done();
    });
}

#include "ops/storejobs.h"

#include "ops/backgroundtask.h"
#include "ops/rights.h"
#include "ops/storeopening.h"
#include "ops/tracerequest.h"

#include <QDebug>
#include <QDir>
#include <QFile>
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

bool StoreJob::refused(bool allowed, const QString &problem, const StoreSettings &settings)
{
    if (!allowed)
        finish(Outcome::of(Outcome::Kind::NotAllowed));
    else if (!problem.isEmpty())
        finish(Outcome::of(Outcome::Kind::Invalid, problem));
    else if (!settings.enabled())
        finish(Outcome::of(Outcome::Kind::StoreFailed, QStringLiteral("No encounters store is set.")));
    return isFinished();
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
    if (!why.isEmpty()) {
        *error = QStringLiteral("\"%1\" is not a contacts file written by this tool: %2").arg(shown, why);
        return false;
    }
    return true;
}

} // namespace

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
            if (!item.path.isEmpty() && !readContacts(item.path, &contacts, &result.fileError)) {
                done.append(result);
                continue;
            }
            if (!store.import(item.path.isEmpty() ? item.contacts : contacts, &result.result, &error)) {
                done.append(result);
                return Outcome::of(Outcome::Kind::StoreFailed, error);
            }
            result.imported = true;
            qDebug() << "Contacts imported: " << item.name << result.result.added << "new of"
                     << result.result.contacts;
            done.append(result);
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
    asked.closeMinutes = settings.closeContactMinutes;
}

TraceJob::TraceJob(const StoreSettings &settings, const TraceQuery &query, QObject *parent)
    : StoreJob(parent)
    , settings(settings)
    , asked(query)
{
    asked.closeMinutes = settings.closeContactMinutes;
}

void TraceJob::run()
{
    if (refused(!mode || Rights::allows(*mode, Rights::Operation::TraceExposure),
                TraceRequest::problem(asked), settings))
        return;
    runAside([this] {
        EncounterStore store;
        QString error;
        const bool opened =
            mode ? StoreOpening::open(&store, settings, EncounterStore::Access::Read, *mode, &error)
                 : StoreOpening::openUnnamed(&store, settings, EncounterStore::Access::Read, &error);
        if (!opened || !store.trace(asked, &answer, &error))
            return Outcome::of(Outcome::Kind::StoreFailed, error);
        qDebug() << "Trace: " << asked.tag << "depth" << asked.depth << "rows" << answer.rows.size();
        return Outcome::done();
    });
}

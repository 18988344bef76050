/*
 * Fetches the badge's records and, when a store is set, imports their contacts in the background.
 * run() checks the settings and asks the link for the flash, received() keeps the answer, and
 * store() hands the import to a BackgroundTask whose completion ends the job.
 */
#include "ops/downloadjob.h"

#include "ops/backgroundtask.h"

DownloadJob::DownloadJob(BadgeLink &link, StoreAccess store, bool decimalIds, AccessMode mode,
                         QObject *parent)
    : BadgeJob(link, parent)
    , storeAccess(std::move(store))
    , decimal(decimalIds)
    , mode(mode)
    , storing(new BackgroundTask(this))
{}

// Deleting the task here, not leaving it to QObject's child cleanup, ends it while the members its
// completion writes to still exist.
DownloadJob::~DownloadJob()
{
    // An import under way ends first; its result is no one's.
    delete storing;
}

Outcome DownloadJob::checkSettings(const StoreAccess &store)
{
    if (store.problem.isEmpty())
        return Outcome::done();
    return Outcome::of(Outcome::Kind::SettingsProblem, store.problem);
}

void DownloadJob::run()
{
    const Outcome settings = checkSettings(storeAccess);
    if (!settings.ok()) {
        end(settings);
        return;
    }
    // Listeners are set before ask(), so no report can come ahead of them.
    listen(&BadgeLink::readProgress, [this](qint64 bytes) { emit progress(bytes, 0, Stage::Receiving); });
    listen(&BadgeLink::decodeProgress,
           [this](qint64 done, qint64 total) { emit progress(done, total, Stage::Decoding); });
    listen(&BadgeLink::readFlashDone, [this](const RecordList &records) { received(records); });
    ask(&BadgeLink::readFlash);
}

void DownloadJob::received(const RecordList &records)
{
    list = records;
    // Taken before the job ends or the import starts, so portName() no longer depends on the link.
    port = link.portName();
    if (!storeAccess.settings.enabled()) {
        end(Outcome::done());
        return;
    }
    store();
}

void DownloadJob::store()
{
    // The link's reports are no longer this job's; the import runs off this
    // thread so that a window keeps painting.
    emit progress(0, list.size(), Stage::Storing);
    // The worker gets copies and no `this`, so it touches no member of the job; only the
    // completion does.
    const StoreSettings settings = storeAccess.settings;
    const RecordList records = list;
    const bool decimalIds = decimal;
    const AccessMode who = mode;
    storing->run<StoreOutcome>(
        [settings, records, decimalIds, who] {
            return storeContacts(settings, ContactList::fromRecords(records, decimalIds), who);
        },
        [this](const StoreOutcome &stored) {
            storeOutcome = stored;
            end(Outcome::done());
        });
}

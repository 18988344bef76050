#include "ops/downloadjob.h"

#include <QThread>

DownloadJob::DownloadJob(BadgeLink &link, StoreAccess store, bool decimalIds, AccessMode mode,
                         QObject *parent)
    : BadgeJob(link, parent)
    , storeAccess(std::move(store))
    , decimal(decimalIds)
    , mode(mode)
{}

DownloadJob::~DownloadJob()
{
    // An import under way ends first; its result is no one's.
    if (storing) {
        storing->wait();
        delete storing;
    }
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
    listen(&BadgeLink::readProgress, [this](qint64 bytes) { emit progress(bytes, 0, Stage::Receiving); });
    listen(&BadgeLink::decodeProgress,
           [this](qint64 done, qint64 total) { emit progress(done, total, Stage::Decoding); });
    listen(&BadgeLink::readFlashDone, [this](const RecordList &records) { received(records); });
    ask(&BadgeLink::readFlash);
}

void DownloadJob::received(const RecordList &records)
{
    list = records;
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
    const StoreSettings settings = storeAccess.settings;
    const RecordList records = list;
    const bool decimalIds = decimal;
    const AccessMode who = mode;
    auto outcome = std::make_shared<StoreOutcome>();
    storing = QThread::create([settings, records, decimalIds, who, outcome] {
        *outcome = storeContacts(settings, ContactList::fromRecords(records, decimalIds), who);
    });
    connect(storing, &QThread::finished, this, [this, outcome] {
        storing->wait();
        delete storing;
        storing = nullptr;
        storeOutcome = *outcome;
        end(Outcome::done());
    });
    storing->start();
}

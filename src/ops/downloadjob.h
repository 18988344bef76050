#pragma once

#include "link/record.h"
#include "ops/badgejob.h"
#include "ops/contactstore.h"
#include "ops/storeaccess.h"

class BackgroundTask;

// A download: unlock, READFLASH, the decoded records, and their contacts
// into the encounters store when one is set. Ends Done with the records even
// when the store failed (stored() says so): the records still go where the
// user asked. A malformed store setting ends it before the badge is touched.
class DownloadJob : public BadgeJob
{
    Q_OBJECT

public:
    // `mode`: who downloads, for the store's audit.
    DownloadJob(BadgeLink &link, StoreAccess store, bool decimalIds, AccessMode mode,
                QObject *parent = nullptr);
    ~DownloadJob() override;

    // What a download refuses before the badge is touched: a store setting
    // that is malformed. Done when there is nothing to refuse.
    static Outcome checkSettings(const StoreAccess &store);

    const RecordList &records() const { return list; }
    const StoreOutcome &stored() const { return storeOutcome; }
    bool decimalIds() const { return decimal; }
    // The port the records came from.
    QString portName() const { return port; }

protected:
    void run() override;

private:
    void received(const RecordList &records);
    void store();

    StoreAccess storeAccess;
    bool decimal;
    AccessMode mode;
    RecordList list;
    StoreOutcome storeOutcome;
    QString port;
    BackgroundTask *storing;
};

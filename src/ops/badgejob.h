#pragma once

#include "ops/badgelink.h"
#include "ops/job.h"

// A job that asks the badge over a link its front end opened (a request
// made while the link unlocks waits for the unlock). It ends with the link's
// failure when the connection or the request fails; cancelled, it locks the
// badge and ends once the port is closed. A link that is closed refuses.
class BadgeJob : public Job
{
    Q_OBJECT

public:
    explicit BadgeJob(BadgeLink &link, QObject *parent = nullptr);

protected:
    // Makes a request of the link; false when that ended the job.
    bool ask(BadgeLink::Request (BadgeLink::*request)());
    bool askToSave(const QStringList &lines);
    // Hears a report of the link until the job ends.
    template<class Signal, class Slot> void listen(Signal signal, Slot slot)
    {
        listening << connect(&link, signal, this, slot);
    }
    // Ends the job; the link's reports are no longer its.
    void end(const Outcome &outcome);
    void abort() override;

    BadgeLink &link;

private:
    void subscribe();
    bool accepted(const BadgeLink::Request &request);
    void abandoned(LinkFailure failure);
    void release();

    bool subscribed = false;
    bool cancelling = false;
    QList<QMetaObject::Connection> listening;
};

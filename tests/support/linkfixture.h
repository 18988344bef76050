#pragma once

#include "link/protocol.h"
#include "ops/badgelink.h"
#include "pty.h"
#include "testenv.h"

#include <QSignalSpy>

#include <memory>

// The standard timing with one figure changed.
inline Session::Timing timingWith(int Session::Timing::*field, int ms)
{
    Session::Timing timing = Session::Timing::standard();
    timing.*field = ms;
    return timing;
}

// A failure's name, for tables of expected outcomes.
inline QString failureName(LinkFailure failure)
{
    static const char *const names[] = {"None",     "NotConnected", "NotFound",      "OpenFailed",
                                        "WentAway", "Refused",      "NoAnswer",      "SettingsProblem",
                                        "Busy",     "TooLong",      "SettingRefused"};
    return QString::fromLatin1(names[int(failure)]);
}

// A Protocol on the slave side of a pseudo-terminal, owned by the badge link
// the jobs and windows are handed; the test plays the badge on the master
// side. The badge is listed with its USB identifiers.
struct LinkFixture
{
    explicit LinkFixture(Session::Timing timing = Session::Timing::standard());
    ~LinkFixture();

    // A new link with other timing on the same pseudo-terminal and spies.
    void relink(Session::Timing timing);

    // Connects, answers the probe with "OK" and the unlock with "BOARD
    // RozAvi"; returns true when the link reports the unlock. The bytes the
    // tool wrote are left in `wire`.
    bool unlock();
    // Waits until the tool has written bytes that end with `tail`.
    QByteArray readUntilEndsWith(const QByteArray &tail, int timeoutMs = 3000);

    PtyPair pty;
    std::shared_ptr<bool> present;
    std::unique_ptr<BadgeLink> owner;
    Protocol *link = nullptr; // owned by `owner`
    std::unique_ptr<QSignalSpy> connected;
    std::unique_ptr<QSignalSpy> flashDone;
    std::unique_ptr<QSignalSpy> configDone;
    std::unique_ptr<QSignalSpy> abandoned;
    std::unique_ptr<QSignalSpy> settingsProblem;
    QByteArray wire;
};

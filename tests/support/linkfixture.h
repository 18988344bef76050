#pragma once

#include "link/protocol.h"
#include "pty.h"
#include "testenv.h"

#include <QSignalSpy>

#include <memory>

// A Protocol on the slave side of a pseudo-terminal; the test plays the badge
// on the master side. The badge is listed with its USB identifiers.
struct LinkFixture
{
    LinkFixture();
    ~LinkFixture();

    // Connects, answers the probe with "OK" and the unlock with "BOARD
    // RozAvi"; returns true when the link reports the unlock. The bytes the
    // tool wrote are left in `wire`.
    bool unlock();
    // Waits until the tool has written bytes that end with `tail`.
    QByteArray readUntilEndsWith(const QByteArray &tail, int timeoutMs = 3000);

    PtyPair pty;
    std::shared_ptr<bool> present;
    std::unique_ptr<Protocol> link;
    std::unique_ptr<QSignalSpy> connected;
    std::unique_ptr<QSignalSpy> flashDone;
    std::unique_ptr<QSignalSpy> configDone;
    std::unique_ptr<QSignalSpy> abandoned;
    std::unique_ptr<QSignalSpy> settingsProblem;
    QByteArray wire;
};

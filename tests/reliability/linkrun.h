#pragma once

// What tst_linkfaults and tst_linkflow share: a link on one virtual badge
// and the processor time it may take while it waits.

#include "cputime.h"
#include "linkfixture.h"

#include "base/programsettings.h"
#include "link/portlocator.h"
#include "link/protocol.h"
#include "link/wire.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Waiting on a dead or silent port may cost some processor time, but
// nowhere near the time waited.
inline constexpr double idleCpuLimit = 0.4;

// A link pointed at one virtual badge, with a spy on every signal.
struct LinkRun
{
    explicit LinkRun(const QString &portName, int inactivityMs = Wire::replyInactivityMs)
        : link(programLinkSettings(), nullptr, timingWith(&Session::Timing::inactivityMs, inactivityMs))
        , connected(&link, &Protocol::connectionDone)
        , flash(&link, &Protocol::readFlashDone)
        , config(&link, &Protocol::dumpConfigDone)
        , abandoned(&link, &Protocol::operationAbandoned)
    {
        use(portName);
    }

    void use(const QString &portName) { link.setPortLocator(std::make_unique<FixedPortLocator>(portName)); }

    // Connects and waits for the unlock; true when it succeeded.
    bool unlock(int timeoutMs = 10000)
    {
        const int before = connected.size();
        link.connectDevice();
        QElapsedTimer timer;
        timer.start();
        while (connected.size() < before + 2 && link.isOpen() && timer.elapsed() < timeoutMs)
            QTest::qWait(20);
        return connected.size() >= before + 2 && connected.last().at(0).toBool() && link.isUnlocked();
    }

    Protocol link;
    QSignalSpy connected;
    QSignalSpy flash;
    QSignalSpy config;
    QSignalSpy abandoned;
};

// Runs the event loop for ms and returns the processor time it took.
inline double cpuWhileWaiting(int ms)
{
    const double before = cpuSeconds();
    QTest::qWait(ms);
    return cpuSeconds() - before;
}

/*
 * Sets up a Protocol on the slave path of a pseudo-terminal and lets a test answer it from the
 * master side. relink() builds the link, its port locator and its spies, and unlock() then plays
 * the badge's half of the opening exchange.
 */
#include "linkfixture.h"

#include "base/programsettings.h"
#include "link/wire.h"

#include <QTest>

LinkFixture::LinkFixture(Session::Timing timing)
{
    relink(timing);
}

void LinkFixture::relink(Session::Timing timing)
{
    // The old link goes first, so that two never share the pseudo-terminal.
    owner.reset();
    auto transport = std::make_unique<Protocol>(programLinkSettings(), nullptr, timing);
    link = transport.get();
    PortDescription badge;
    badge.portName = pty.slavePath();
    badge.vendorId = Wire::vendorId;
    badge.productId = Wire::productId;
    auto locator = std::make_unique<TestPortLocator>(QList<PortDescription>{badge});
    // Taken before the move below, which leaves locator null.
    present = locator->presentFlag;
    link->setPortLocator(std::move(locator));
    owner = std::make_unique<BadgeLink>(std::move(transport));
    connected = std::make_unique<QSignalSpy>(link, &Protocol::connectionDone);
    flashDone = std::make_unique<QSignalSpy>(link, &Protocol::readFlashDone);
    configDone = std::make_unique<QSignalSpy>(link, &Protocol::dumpConfigDone);
    abandoned = std::make_unique<QSignalSpy>(link, &Protocol::operationAbandoned);
    settingsProblem = std::make_unique<QSignalSpy>(link, &Protocol::settingsProblem);
}

LinkFixture::~LinkFixture()
{
    owner.reset();
}

QByteArray LinkFixture::readUntilEndsWith(const QByteArray &tail, int timeoutMs)
{
    return pty.readUntil([&](const QByteArray &b) { return b.endsWith(tail); }, timeoutMs);
}

bool LinkFixture::unlock()
{
    link->connectDevice();
    wire = readUntilEndsWith("a");
    if (wire != "a")
        return false;
    pty.write("OK\r\n");
    wire = readUntilEndsWith(Wire::unlock);
    pty.write("\r\nBOARD RozAvi\r\n");
    // The spies count from relink(), so this waits for the new link's second connectionDone.
    return QTest::qWaitFor([&] { return connected->size() == 2; }, 3000) && link->isUnlocked();
}
